// The UI thread's hidden window, the log file, text helpers and the driver connection.

#include "standin.hpp"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace standin {
namespace {

constexpr UINT runTask = WM_APP + 1;
constexpr UINT socketMessage = WM_APP + 2;
constexpr const wchar_t* windowClass = L"TolvaraStandinRuntime";

// Zero until startRuntime first runs; checkThread takes zero to mean there is no thread to compare
// with yet.
DWORD uiThread = 0;
HWND hidden = nullptr;
// This pointer owns nothing. connectTo sets it, and close and broken clear it if it still points
// at their own link.
Link* activeLink = nullptr;  // the one connection the hidden window's socket messages are for
// Needed because logLine is also reached from other threads: checkThread writes its report before
// it posts anything.
std::mutex logMutex;

// ---- WinSock, loaded when first needed ------------------------------------------------------
// The program loads this DLL with LOAD_LIBRARY_SEARCH_APPLICATION_DIR, which applies to its
// imports too: only DLLs the system already knows (or the program already loaded) resolve, and
// ws2_32 is not one of them. So it is loaded by name from the system folder here.
struct Winsock {
  // decltype only reads the declared types, so these members create no import of ws2_32.
  decltype(&::WSAStartup) startup = nullptr;
  decltype(&::WSAGetLastError) lastError = nullptr;
  decltype(&::WSAAsyncSelect) asyncSelect = nullptr;
  decltype(&::getaddrinfo) getAddrInfo = nullptr;
  decltype(&::freeaddrinfo) freeAddrInfo = nullptr;
  decltype(&::socket) socket = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::closesocket) closeSocket = nullptr;
  decltype(&::setsockopt) setSockOpt = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::recv) recv = nullptr;
  decltype(&::shutdown) shutdown = nullptr;
  decltype(&::ioctlsocket) ioctl = nullptr;
  // Stays false if the DLL or one of the functions is missing; connectTo then gives up before
  // calling through a null pointer.
  bool ready = false;
};

template <typename Fn>
bool resolve(HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return out != nullptr;
}

// The table is filled on the first call, and C++ guards that initialisation against concurrent
// callers. A failed load is remembered too: ready stays false and no later call tries again. The
// module is not freed, so the pointers stay valid.
const Winsock& winsock() {
  static const Winsock table = [] {
    Winsock w;
    HMODULE m = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return w;
    w.ready = resolve(m, "WSAStartup", w.startup) && resolve(m, "WSAGetLastError", w.lastError) &&
              resolve(m, "WSAAsyncSelect", w.asyncSelect) && resolve(m, "getaddrinfo", w.getAddrInfo) &&
              resolve(m, "freeaddrinfo", w.freeAddrInfo) && resolve(m, "socket", w.socket) &&
              resolve(m, "connect", w.connect) && resolve(m, "closesocket", w.closeSocket) &&
              resolve(m, "setsockopt", w.setSockOpt) && resolve(m, "send", w.send) && resolve(m, "recv", w.recv) &&
              resolve(m, "shutdown", w.shutdown) && resolve(m, "ioctlsocket", w.ioctl);
    return w;
  }();
  return table;
}

// The system calls a window procedure on the thread that created the window, so tasks and socket
// events run there one message at a time, unless one of them pumps messages itself.
LRESULT CALLBACK hiddenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == runTask) {
    // Takes back the ownership that post gave up to the message, so the function is freed even
    // when the task throws.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    // An exception must not travel on into the system code that called this procedure.
    try {
      if (task && *task) (*task)();
    } catch (const std::exception& e) {
      logLine(std::string("a posted task failed: ") + e.what());
    }
    return 0;
  }
  if (message == socketMessage) {
    // wParam is the socket and lParam packs the event with its error code. With no active link a
    // late notification is simply dropped.
    if (activeLink != nullptr) activeLink->socketEvent(wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring environmentValue(const wchar_t* name) {
  wchar_t buffer[2048];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
  // For a value that does not fit, the call returns the size needed instead of copying it, so too
  // long is treated like unset.
  if (n == 0 || n >= 2048) return {};
  return std::wstring(buffer, n);
}

}  // namespace

// The first caller's thread becomes the UI thread. Once the window exists, later calls create
// nothing and only tell whether they come from that thread. If creation fails, hidden stays null
// and the next caller tries again with its own thread.
bool startRuntime() {
  if (hidden != nullptr) return GetCurrentThreadId() == uiThread;
  uiThread = GetCurrentThreadId();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hiddenProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = windowClass;
  // The class outlives a failed window creation, so finding it already registered on a second try
  // is no error.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  // HWND_MESSAGE makes a message-only window: it is not shown, but it can receive posted messages.
  hidden = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  return hidden != nullptr;
}

HWND runtimeWindow() { return hidden; }

void logLine(const std::string& line) {
  // Read once, at the first line logged; changing the variable later has no effect. An empty path
  // turns logging off.
  static const std::wstring path = environmentValue(L"TOLVARA_WEBVIEW2_STANDIN_LOG");
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  // Append access alone makes each write land at the current end of the file, and the sharing
  // flags let others read or write it meanwhile.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Logs a call made on the wrong thread and tells the driver as well. The caller is not stopped.
// The driver's copy goes through post because the link's buffers have no lock and belong to the UI
// thread.
void checkThread(const char* call) {
  const DWORD thread = GetCurrentThreadId();
  if (uiThread == 0 || thread == uiThread) return;
  logLine(std::string("offThread ") + call + " thread " + std::to_string(thread) + " uiThread " +
          std::to_string(uiThread));
  // The task runs after this function has returned, and the two-part overload passes a pointer
  // into a temporary string, so the text must be copied.
  const std::string name = call;
  const DWORD ui = uiThread;
  post([name, thread, ui] {
    // Checked when the task runs, since the connection may have closed since it was posted.
    if (activeLink != nullptr && activeLink->open()) {
      activeLink->send({{"op", "offThread"}, {"call", name}, {"thread", thread}, {"uiThread", ui}});
    }
  });
}

void checkThread(const char* object, const char* method) {
  // Tests the thread first, so the common case does not build a string.
  if (uiThread == 0 || GetCurrentThreadId() == uiThread) return;
  checkThread((std::string(object) + "::" + method).c_str());
}

HRESULT standinUnimplemented(const char* method) {
  checkThread(method);
  logLine(std::string("unimplemented ") + method);
  // Off the UI thread the link must not be touched; there the log file and checkThread's posted
  // report have to do.
  if (GetCurrentThreadId() == uiThread && activeLink != nullptr && activeLink->open()) {
    activeLink->send({{"op", "log"}, {"text", std::string("unimplemented ") + method}});
  }
  return E_NOTIMPL;
}

// The task always runs later from the message loop, even when posted from the UI thread itself.
// Without a window it is dropped.
void post(std::function<void()> task) {
  if (!task || hidden == nullptr) return;
  auto* held = new std::function<void()>(std::move(task));
  // Once the message is queued, hiddenProc owns the function. If queueing fails nobody else would
  // free it.
  if (!PostMessageW(hidden, runTask, 0, reinterpret_cast<LPARAM>(held))) delete held;
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  // A length of -1 makes the count include the terminator: plain "ab" gives n = 3, and the string
  // below gets 2 characters.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so n counts no terminator and embedded zeros are converted as
  // well.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Copies the text into COM task memory, which the caller must release with CoTaskMemFree. For "ok"
// that is (2 + 1) * 2 = 6 bytes, terminator included.
HRESULT taskString(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring w = wide(text);
  const std::size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, w.c_str(), bytes);
  *out = copy;
  return S_OK;
}

namespace {
constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(const std::vector<std::uint8_t>& data) {
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // Three bytes form one 24-bit number, read back as four 6-bit indexes: 4D 61 6E gives 19, 22,
    // 5, 46, which is "TWFu".
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left over fills two characters, the second padded with zero bits: 4D alone gives
  // "TQ==".
  if (i + 1 == data.size()) {
    const unsigned v = unsigned{data[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Stops at the first '=' and ignores what follows. A character outside the alphabet, a line break
// included, returns false with the bytes decoded so far still in out.
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::strchr(alphabet, c);
    // strchr also finds the terminator of the alphabet, so a zero character would otherwise pass
    // as index 64.
    if (at == nullptr || c == '\0') return false;
    bits = (bits << 6) | static_cast<unsigned>(at - alphabet);
    count += 6;
    // A byte is taken once eight bits are waiting. For "TQ==": after T and Q count is 12 and bits
    // is 19 * 64 + 16 = 1232; count drops to 4 and 1232 >> 4 is 77, or 4D. The 4 bits left are
    // padding and are dropped.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return true;
}

// Reads from the stream's current position, without rewinding it. A failed read ends the loop and
// returns what came before it.
std::vector<std::uint8_t> readAll(IStream* stream) {
  std::vector<std::uint8_t> out;
  if (stream == nullptr) return out;
  std::uint8_t chunk[16384];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) break;
    // Appended before the end test, because a final short read may return S_FALSE together with
    // its last bytes.
    out.insert(out.end(), chunk, chunk + got);
    if (hr == S_FALSE || got == 0) break;
  }
  return out;
}

// ---- Link -----------------------------------------------------------------------------------

int Link::connectTo(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) return WSAEINVAL;
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  const Winsock& ws = winsock();
  if (!ws.ready) return ERROR_MOD_NOT_FOUND;
  WSADATA data{};
  if (const int e = ws.startup(MAKEWORD(2, 2), &data); e != 0) return e;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric forms only: no name lookup can stall the UI thread, and a name such as "localhost"
  // comes back as WSAEINVAL.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (ws.getAddrInfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return WSAEINVAL;
  SOCKET s = ws.socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == INVALID_SOCKET) {
    ws.freeAddrInfo(found);
    return ws.lastError();
  }
  // Loopback: the connection is made (or refused) at once.
  const int rc = ws.connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  ws.freeAddrInfo(found);
  if (rc != 0) {
    // Read before closeSocket, which could replace the error code.
    const int e = ws.lastError();
    ws.closeSocket(s);
    return e;
  }
  const BOOL noDelay = TRUE;
  // Sends small messages at once instead of holding them back to be joined with later ones.
  ws.setSockOpt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  socket_ = s;
  activeLink = this;
  // This call also makes the socket non-blocking, so it must follow connect, which is meant to
  // finish before returning. From here on send and recv can answer WSAEWOULDBLOCK.
  if (ws.asyncSelect(s, hidden, socketMessage, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    const int e = ws.lastError();
    ws.closeSocket(s);
    socket_ = INVALID_SOCKET;
    activeLink = nullptr;
    return e;
  }
  return 0;
}

void Link::send(json message) {
  if (!open()) return;
  // Invalid UTF-8 is replaced instead of making dump throw. Without indentation dump writes one
  // line and escapes line breaks inside strings, so the newline added next marks the end of the
  // message unmistakably.
  out_ += message.dump(-1, ' ', false, json::error_handler_t::replace);
  out_ += '\n';
  flush();
}

void Link::request(json message, Reply onReply) {
  const std::int64_t id = ++nextId_;
  message["id"] = id;
  // Stored before sending, so that a send that fails and ends in broken clears this entry with the
  // others.
  pending_[id] = std::move(onReply);
  send(std::move(message));
}

void Link::flush() {
  const Winsock& ws = winsock();
  while (!out_.empty() && open()) {
    // At most 1 MiB is offered per call, which keeps the size within int. The socket may take
    // less; the rest stays at the front of out_.
    const int n = ws.send(socket_, out_.data(), static_cast<int>(std::min<std::size_t>(out_.size(), 1 << 20)), 0);
    if (n == SOCKET_ERROR) {
      if (ws.lastError() == WSAEWOULDBLOCK) return;  // FD_WRITE comes when there is room
      broken("send failed: " + std::to_string(ws.lastError()));
      return;
    }
    out_.erase(0, static_cast<std::size_t>(n));
  }
}

void Link::close() {
  const Winsock& ws = winsock();
  if (!open()) return;
  // What is queued (the close message last) goes out before the socket closes.
  ws.asyncSelect(socket_, hidden, 0, 0);
  // A socket can be set back to blocking only after its window notifications have been cancelled,
  // which the call above does.
  u_long blocking = 0;
  ws.ioctl(socket_, static_cast<long>(FIONBIO), &blocking);
  // A driver that stopped reading must not hold the program's window up for long.
  const DWORD sendTimeoutMs = 5000;
  ws.setSockOpt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeoutMs), sizeof sendTimeoutMs);
  while (!out_.empty()) {
    const int n = ws.send(socket_, out_.data(), static_cast<int>(out_.size()), 0);
    // A timeout or a lost connection ends the sending, and what is left is discarded.
    if (n == SOCKET_ERROR) break;
    out_.erase(0, static_cast<std::size_t>(n));
  }
  ws.shutdown(socket_, SD_SEND);
  ws.closeSocket(socket_);
  // From here open() is false, which also stops a dispatchQueued loop whose handler called close.
  // Waiting reply callbacks are dropped without being called, and onBroken is not told, since this
  // end was asked for.
  socket_ = INVALID_SOCKET;
  out_.clear();
  pending_.clear();
  queue_.clear();
  if (activeLink == this) activeLink = nullptr;
  logLine("closed the connection");
}

void Link::broken(const std::string& why) {
  const Winsock& ws = winsock();
  // broken can be reached from both sending and receiving; this test lets the first report through
  // and ignores later ones for the same socket.
  if (!open()) return;
  logLine("connection broken: " + why);
  ws.closeSocket(socket_);
  socket_ = INVALID_SOCKET;
  if (activeLink == this) activeLink = nullptr;
  out_.clear();
  pending_.clear();
  // Called last, when the link already counts as closed. The dropped reply callbacks are not run,
  // so this is how their owners learn of the loss.
  if (onBroken) onBroken();
}

void Link::socketEvent(WPARAM wParam, LPARAM lParam) {
  // Notifications already in the message queue still arrive after their socket has closed, so they
  // are matched against the current one.
  if (!open() || static_cast<SOCKET>(wParam) != socket_) return;
  const int event = WSAGETSELECTEVENT(lParam);
  const int error = WSAGETSELECTERROR(lParam);
  if (event == FD_WRITE) {
    flush();
    return;
  }
  if (event == FD_READ) {
    readAvailable();
    return;
  }
  if (event == FD_CLOSE) {
    // Whatever arrived before the end is still handled.
    readAvailable();
    // Handling the last lines may already have closed the link, or the read may have reported it
    // broken.
    if (open()) broken(error != 0 ? "closed with error " + std::to_string(error) : "closed by the driver");
  }
}

void Link::readAvailable() {
  const Winsock& ws = winsock();
  char chunk[65536];
  for (;;) {
    if (!open()) return;
    const int n = ws.recv(socket_, chunk, sizeof chunk, 0);
    // WSAEWOULDBLOCK is the normal end of this loop: everything that has arrived was read.
    if (n == SOCKET_ERROR) {
      if (ws.lastError() != WSAEWOULDBLOCK) broken("recv failed: " + std::to_string(ws.lastError()));
      break;
    }
    if (n == 0) break;  // FD_CLOSE follows
    in_.append(chunk, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  // Only complete lines are taken. With "abc\nde" in in_, the line is "abc", start becomes 4, and
  // "de" waits for the next read.
  for (std::size_t end; (end = in_.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = in_.substr(start, end - start);
    if (line.empty() || line == "\r") continue;
    // With exceptions turned off, bad JSON gives a discarded value, which the next test catches.
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("op") || !message["op"].is_string()) {
      logLine("ignored a malformed line from the driver: " + line.substr(0, 200));
      continue;
    }
    queue_.push_back(std::move(message));
  }
  // Must come before dispatching: a handler that pumps messages can re-enter this method, which
  // would otherwise find the same lines again.
  in_.erase(0, start);
  dispatchQueued();
}

void Link::dispatchQueued() {
  // In arrival order. A handler of the program that pumps messages gets the later ones inside
  // its own loop, as with the engine (whose documentation warns of that reentrancy).
  while (!queue_.empty() && open()) {
    // Taken off the queue before it is handled, so a nested call continues with the next message.
    json message = std::move(queue_.front());
    queue_.erase(queue_.begin());
    // What is left is handed on through the message queue too, so that a handler's own loop
    // reaches it (no socket message would come for data already read).
    if (!queue_.empty() && !kickPosted_) {
      // Keeps it to one waiting task at a time. With A, B and C queued, handling A posts one; if
      // A's handler pumps messages, that task handles B and C inside it, and this loop then finds
      // the queue empty.
      kickPosted_ = true;
      post([this] {
        kickPosted_ = false;
        dispatchQueued();
      });
    }
    try {
      dispatchOne(message);
    } catch (const std::exception& e) {
      // Bad input from the driver must not take the program down with it.
      logLine(std::string("failed to handle a driver message: ") + e.what());
    }
  }
}

void Link::dispatchOne(const json& message) {
  if (message["op"] == "reply") {
    // A missing id counts as 0, while one that is not a number throws and is logged by
    // dispatchQueued.
    const std::int64_t id = message.value("id", std::int64_t{0});
    auto it = pending_.find(id);
    if (it == pending_.end()) {
      logLine("reply to an unknown request " + std::to_string(id));
      return;
    }
    // Moved out and erased before the call, since the callback may send new requests or close the
    // link, and both change pending_.
    Reply reply = std::move(it->second);
    pending_.erase(it);
    if (reply) reply(message);
  } else if (onMessage) {
    onMessage(message);
  }
}

}  // namespace standin
