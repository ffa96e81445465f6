// The stand-in WebView2Loader.dll on its own: loaded like the program loads it, driven by a
// scripted driver on a thread of this test (the DLL never sees that thread), with the test's
// main thread as the UI thread pumping its own messages.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <shlwapi.h>

#include <WebView2.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef TOLVARA_STANDIN_DLL
#error "TOLVARA_STANDIN_DLL must name the stand-in DLL"
#endif

namespace {

using json = nlohmann::json;

// ---- Small COM helpers ----------------------------------------------------------------------

template <typename T>
struct Ref {
  // The pointer is public because tests store into it directly, as in environment.p = e after an
  // AddRef. Whoever stores here hands over one reference, which reset() later releases.
  T* p = nullptr;
  Ref() = default;
  // Each Ref stands for exactly one reference, so a memberwise copy would release the same object
  // twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  // For out-parameters: the old reference is dropped first, because the callee simply overwrites
  // the pointer and the former object would otherwise leak.
  T** put() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string narrow(const wchar_t* w) {
  if (w == nullptr) return {};
  // With length -1 the count includes the closing null, so L"hi" gives n = 3 and a string of 2.
  // Empty text gives 1 and a failed conversion 0; both end as an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  // Passing the full n lets the closing null be written too. It lands on the string's own
  // terminator, one past the last character, which may hold nothing but zero.
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Takes ownership of a string that a COM getter returned: the text is copied, then the task memory
// freed. The argument must not be used again afterwards; null gives an empty string.
std::string take(LPWSTR w) {
  std::string out = narrow(w);
  if (w != nullptr) CoTaskMemFree(w);
  return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A handler of any single-Invoke WebView2 interface; counts its references so that a test can
// tell whether the stand-in let go of it.
template <typename Interface, typename... Args>
class Handler final : public Interface {
public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = this;
      // The pointer handed out carries its own reference, which the caller has to release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because after delete this the member no longer exists.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }
  // Starts at 1 for the code that called new. Tests drop that reference after handing the handler
  // over, so from then on its life depends on the references the DLL took.
  std::atomic<ULONG> refs{1};

private:
  std::function<HRESULT(Args...)> fn_;
};
#pragma GCC diagnostic pop

using EnvironmentDone =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using RequestHandler =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageHandler =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using SourceHandler = Handler<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>;
using FailedHandler = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NewWindowHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptDone = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

// Pumps this thread's messages until `done` holds or `ms` pass; never sleeps past a message.
bool pumpUntil(const std::function<bool()>& done, DWORD ms = 20000) {
  // The deadline is fixed once at entry, so a steady stream of messages cannot extend the wait.
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    MSG m;
    // The queue is emptied before done() is asked, since most conditions become true inside a
    // callback that is dispatched here.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // Asked before the deadline check, so a condition met during the last wait still counts, and
    // even ms = 0 gives one pass over the queue and one look at the condition.
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Some conditions depend on what the driver thread records, which posts no window message, so
    // the wait is cut into slices of at most 50 ms. With 20 ms left it waits only 20.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)),
                              QS_ALLINPUT);
  }
}

// ---- The scripted driver --------------------------------------------------------------------

class Driver {
public:
  Driver() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname
    // below reads back which it was. This keeps tests from competing for a fixed port.
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    // Listening starts before the thread does, so the DLL can connect at once: the backlog holds
    // the connection until run() accepts it.
    listen(listener_, 1);
    int length = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Driver() {
    // The order matters: the flag ends the polling in readable(), the shutdown wakes a thread
    // waiting for data, and the sockets are closed only after the join, when run() can no longer
    // be using them.
    stop_ = true;
    hangUp();
    if (thread_.joinable()) thread_.join();
    if (conn_ != INVALID_SOCKET) closesocket(conn_);
    closesocket(listener_);
  }
  std::wstring address() const { return L"127.0.0.1:" + std::to_wstring(port_); }

  void send(const json& message) {
    // Both the test's thread and the driver thread, through answer(), send on this socket; the
    // lock keeps their lines from mixing.
    std::lock_guard<std::mutex> lock(sendMutex_);
    // dump() escapes line breaks inside strings, so the added newline is the only one and marks
    // the end of the message.
    const std::string line = message.dump() + "\n";
    ::send(conn_, line.data(), static_cast<int>(line.size()), 0);
  }
  void sendRaw(const std::string& text) {
    // The text goes out as it is, so the caller supplies its own line ends. This is how malformed
    // lines reach the DLL.
    std::lock_guard<std::mutex> lock(sendMutex_);
    ::send(conn_, text.data(), static_cast<int>(text.size()), 0);
  }
  // Ends the connection as a crashed driver would.
  void hangUp() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Shutting down rather than closing leaves the handle valid for run(), whose next recv then
    // reports the end and lets it set ended_.
    if (conn_ != INVALID_SOCKET) shutdown(conn_, SD_BOTH);
  }
  // Messages received so far, in order.
  std::vector<json> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy is returned, so callers can walk the list without the lock while the driver thread
    // keeps appending.
    return seen_;
  }
  // Pumps the UI thread until a message matching `test` has come; returns it (or null).
  json waitFor(const std::function<bool(const json&)>& test, DWORD ms = 20000) {
    // Stays null if time runs out. Calling value() on a null json throws, so a test that goes on
    // with a missing message fails there instead of reading defaults.
    json found;
    pumpUntil(
        [&] {
          // The whole history is searched on each pass and the first match wins. A message that
          // came before the call is found too, but to reach a second one of the same kind the test
          // must be narrower, for instance by requestId.
          for (const json& m : seen()) {
            if (test(m)) {
              found = m;
              return true;
            }
          }
          return false;
        },
        ms);
    return found;
  }
  json waitForOp(const std::string& op, const std::string& requestId = "") {
    return waitFor([&](const json& m) {
      // An empty requestId accepts any message with this op. A message without that field reads as
      // "", so it never matches a requested id.
      return m.value("op", "") == op && (requestId.empty() || m.value("requestId", "") == requestId);
    });
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  // Atomic because the test's thread sets it and the driver thread reads it. It must be set before
  // the createController request arrives.
  std::atomic<bool> refuseController{false};

private:
  std::atomic<bool> stop_{false};
  // Waits until `s` can be read or the test ends; a blocked call would outlive the test.
  bool readable(SOCKET s) {
    while (!stop_) {
      // The set is rebuilt on every pass because select overwrites it with its result.
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      // A tick of 50 ms bounds how long the thread can go without noticing stop_.
      timeval tick{0, 50000};
      const int n = select(0, &set, nullptr, nullptr, &tick);
      if (n < 0) return false;
      if (n > 0) return true;
    }
    return false;
  }
  void run() {
    if (!readable(listener_)) return;
    {
      // The lock covers the write to conn_, which send() and hangUp() read from the test's thread.
      // Holding it over accept is short, since readable() has just reported a waiting connection.
      std::lock_guard<std::mutex> lock(sendMutex_);
      conn_ = accept(listener_, nullptr, nullptr);
    }
    // Returning here leaves ended_ false, so ended() becomes true only for a connection that
    // existed and then finished.
    if (conn_ == INVALID_SOCKET) return;
    std::string buffer;
    char chunk[65536];
    for (;;) {
      if (!readable(conn_)) break;
      const int n = recv(conn_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      // TCP keeps no message borders: one chunk may hold several lines or half of one. Complete
      // lines are cut off the front below, and an unfinished rest stays in the buffer until the
      // next recv.
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        // With exceptions off, a line that is not JSON becomes a discarded value, which answer()
        // ignores because it is not an object.
        json m = json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        // The reply goes out before the message is recorded, so the UI thread can already be
        // acting on a reply whose request is not yet in seen_. Tests therefore use waitFor even
        // for requests that must have happened.
        answer(m);
        // Taken only after answer() has returned, so mutex_ and sendMutex_ are never held together
        // and cannot deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(m);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after the last message was recorded, so once ended() is true, seen() is complete.
    ended_ = true;
  }
  void answer(const json& m) {
    // Only a message with an id expects a reply; others are merely recorded by run().
    if (!m.is_object() || !m.contains("id")) return;
    const std::string op = m.value("op", "");
    // The id is echoed unchanged, as it is what ties the reply to its request on the other side.
    json reply = {{"op", "reply"}, {"id", m["id"]}, {"ok", true}};
    if (op == "hello") reply["browserVersion"] = "99.0.1.2";
    if (op == "createController" && refuseController)
      reply = {{"op", "reply"}, {"id", m["id"]}, {"ok", false}, {"error", "no"}};
    // Scripts are numbered s1, s2 and so on. The counter needs no lock because only the driver
    // thread touches it.
    if (op == "addScript") reply["scriptId"] = "s" + std::to_string(++scripts_);
    // The result is JSON text inside a string, not a nested object; the script test expects
    // exactly these characters back.
    if (op == "executeScript") reply["json"] = "{\"answer\":42}";
    send(reply);
  }

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET conn_ = INVALID_SOCKET;
  int port_ = 0;
  int scripts_ = 0;
  std::thread thread_;
  // Guards seen_ and ended_, the results that the test's thread reads.
  std::mutex mutex_;
  // Guards the writing of conn_ and keeps each outgoing line whole. run() reads conn_ without it,
  // being the only writer.
  std::mutex sendMutex_;
  std::vector<json> seen_;
  bool ended_ = false;
};

// ---- The DLL --------------------------------------------------------------------------------

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Null members mean that the DLL or the export was not found; the tests assert on them before
// calling.
struct Dll {
  HMODULE module = nullptr;
  GetVersionFn getVersion = nullptr;
  CreateFn create = nullptr;
};

const Dll& dll() {
  // The DLL is loaded once, on first use, and not freed, so all tests in the process share one
  // module and whatever state it keeps, and the function pointers stay valid.
  static const Dll loaded = [] {
    Dll d;
    std::string path = TOLVARA_STANDIN_DLL;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine's drive for the Unix root
    d.module = LoadLibraryA(path.c_str());
    if (d.module != nullptr) {
      // The step through void* avoids GCC's warning about casting between unlike function types.
      d.getVersion = reinterpret_cast<GetVersionFn>(
          reinterpret_cast<void*>(GetProcAddress(d.module, "GetAvailableCoreWebView2BrowserVersionString")));
      d.create = reinterpret_cast<CreateFn>(
          reinterpret_cast<void*>(GetProcAddress(d.module, "CreateCoreWebView2EnvironmentWithOptions")));
    }
    return d;
  }();
  return loaded;
}

LRESULT CALLBACK parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND makeParent() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = parentProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"StandinTestParent";
  // From the second test on this fails because the class already exists. The result is ignored,
  // since the earlier registration serves just as well.
  RegisterClassW(&wc);
  return CreateWindowExW(0, L"StandinTestParent", L"parent", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 640, 480,
                         nullptr, nullptr, wc.hInstance, nullptr);
}

// One environment and controller over a fresh driver.
class StandinTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(dll().create, nullptr) << "cannot load " << TOLVARA_STANDIN_DLL;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Each test has its own driver and port, so the variable is set anew every time, before
    // start() calls into the DLL.
    SetEnvironmentVariableW(L"TOLVARA_WEBVIEW2_STANDIN", driver.address().c_str());
    parent = makeParent();
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    // Close comes first, while the objects and the driver are still alive; the references follow
    // from the inside out, and the parent window goes last because the controller was created in
    // it.
    if (controller) controller->Close();
    webview.reset();
    controller.reset();
    environment.reset();
    if (parent != nullptr) DestroyWindow(parent);
  }

  // Creates environment and controller, checking that each completion comes later, on this thread.
  void start() {
    const DWORD ui = GetCurrentThreadId();
    // True only while the create call is running. A completion that runs synchronously would see
    // it still set and fail the expectation in the handler.
    bool inCall = true;
    bool envDone = false;
    HRESULT envResult = E_PENDING;
    auto* envHandler = new EnvironmentDone([&](HRESULT hr, ICoreWebView2Environment* e) {
      EXPECT_FALSE(inCall) << "the environment's completion ran inside the call that started it";
      EXPECT_EQ(GetCurrentThreadId(), ui);
      envResult = hr;
      if (e != nullptr) {
        // The pointer is only lent for the duration of the callback, so keeping it needs a
        // reference of its own, which the Ref then owns.
        e->AddRef();
        environment.p = e;
      }
      envDone = true;
      return S_OK;
    });
    ASSERT_EQ(dll().create(nullptr, L"C:\\data\\folder", nullptr, envHandler), S_OK);
    inCall = false;
    // The test lets go at once, before the completion has run. From here the DLL's own reference
    // has to keep the handler alive.
    envHandler->Release();
    ASSERT_TRUE(pumpUntil([&] { return envDone; })) << "no environment";
    ASSERT_EQ(envResult, S_OK);
    ASSERT_TRUE(environment);

    bool ctlDone = false;
    // Set again for the second call, so the controller's completion is held to the same rule.
    inCall = true;
    auto* ctlHandler = new ControllerDone([&](HRESULT hr, ICoreWebView2Controller* c) {
      EXPECT_FALSE(inCall) << "the controller's completion ran inside the call that started it";
      EXPECT_EQ(GetCurrentThreadId(), ui);
      EXPECT_EQ(hr, S_OK);
      if (c != nullptr) {
        c->AddRef();
        controller.p = c;
      }
      ctlDone = true;
      return S_OK;
    });
    ASSERT_EQ(environment->CreateCoreWebView2Controller(parent, ctlHandler), S_OK);
    inCall = false;
    ctlHandler->Release();
    ASSERT_TRUE(pumpUntil([&] { return ctlDone; })) << "no controller";
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->get_CoreWebView2(webview.put()), S_OK);
    ASSERT_TRUE(webview);
  }

  // A web resource request from the driver; the message the DLL answered it with.
  json request(const std::string& id, const std::string& url, const std::string& method = "GET",
               const std::string& body = "") {
    std::string encoded;
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < body.size(); i += 3) {
      // Three bytes are packed into 24 bits and read out as four groups of 6. For "hi", v is
      // 0x686900, giving 26, 6 and 36, thus "aGk", and the missing third byte becomes "=". The
      // casts to unsigned char keep bytes such as 0xC3 from being sign-extended over the other
      // bits.
      unsigned v = static_cast<unsigned char>(body[i]) << 16;
      if (i + 1 < body.size()) v |= static_cast<unsigned>(static_cast<unsigned char>(body[i + 1])) << 8;
      if (i + 2 < body.size()) v |= static_cast<unsigned char>(body[i + 2]);
      encoded += abc[(v >> 18) & 63];
      encoded += abc[(v >> 12) & 63];
      encoded += i + 1 < body.size() ? abc[(v >> 6) & 63] : '=';
      encoded += i + 2 < body.size() ? abc[v & 63] : '=';
    }
    driver.send({{"op", "webResourceRequested"},
                 {"requestId", id},
                 {"url", url},
                 {"method", method},
                 {"headers", json::array({json::array({"X-One", "1"}), json::array({"Accept", "text/html"})})},
                 {"bodyBase64", encoded},
                 {"context", 3}});
    // Either answer is accepted and the caller checks which one came. Since waitFor searches the
    // whole history, each id may be used only once in a test.
    return driver.waitFor([&](const json& m) {
      return (m.value("op", "") == "respond" || m.value("op", "") == "continue") && m.value("requestId", "") == id;
    });
  }

  // Declared first so that it is destroyed last: the connection outlasts every COM reference below
  // it.
  Driver driver;
  HWND parent = nullptr;
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> webview;
};

TEST(StandinExports, WithoutTheDriverVariableThereIsNoRuntime) {
  ASSERT_NE(dll().getVersion, nullptr);
  // Tests of the fixture leave this variable set in the process, so it has to be removed
  // explicitly, whatever ran before.
  SetEnvironmentVariableW(L"TOLVARA_WEBVIEW2_STANDIN", nullptr);
  // Starts as a non-null value, so the null check below proves that the call itself cleared it.
  LPWSTR version = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(dll().getVersion(nullptr, &version), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(version, nullptr);
  EXPECT_EQ(dll().create(nullptr, nullptr, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  SetEnvironmentVariableW(L"TOLVARA_WEBVIEW2_STANDIN", L"127.0.0.1:1");
  // No driver has been started for this address, so the version query is expected to work from the
  // variable alone, without a connection.
  ASSERT_EQ(dll().getVersion(nullptr, &version), S_OK);
  EXPECT_FALSE(take(version).empty());
}

TEST_F(StandinTest, StartsThroughTheDriver) {
  start();
  const json hello = driver.waitForOp("hello");
  EXPECT_EQ(hello.value("userDataFolder", ""), "C:\\data\\folder");
  EXPECT_EQ(hello.value("pid", 0u), GetCurrentProcessId());
  LPWSTR version = nullptr;
  ASSERT_EQ(environment->get_BrowserVersionString(&version), S_OK);
  // This is the version from the driver's reply to hello, which shows that the value travels over
  // the connection.
  EXPECT_EQ(take(version), "99.0.1.2");
  RECT client{};
  // The client area is measured because the window's frame and caption make it smaller than the
  // 640 by 480 asked for.
  GetClientRect(parent, &client);
  const json made = driver.waitForOp("createController");
  EXPECT_EQ(made["bounds"], json::array({0, 0, client.right, client.bottom}));
  LPWSTR source = nullptr;
  ASSERT_EQ(webview->get_Source(&source), S_OK);
  EXPECT_EQ(take(source), "about:blank");
}

TEST_F(StandinTest, ARefusedControllerFailsItsCompletion) {
  driver.refuseController = true;
  bool done = false;
  // Starts as success, so the final check can pass only if the handler was given a failure.
  HRESULT result = S_OK;
  auto* envHandler = new EnvironmentDone([&](HRESULT, ICoreWebView2Environment* e) {
    if (e != nullptr) {
      e->AddRef();
      environment.p = e;
    }
    return S_OK;
  });
  ASSERT_EQ(dll().create(nullptr, L"C:\\d", nullptr, envHandler), S_OK);
  envHandler->Release();
  ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(environment); }));
  auto* ctlHandler = new ControllerDone([&](HRESULT hr, ICoreWebView2Controller* c) {
    result = hr;
    EXPECT_EQ(c, nullptr);
    done = true;
    return S_OK;
  });
  ASSERT_EQ(environment->CreateCoreWebView2Controller(parent, ctlHandler), S_OK);
  ctlHandler->Release();
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_TRUE(FAILED(result));
}

TEST_F(StandinTest, RequestsAreAnsweredAsTheHandlersLeaveThem) {
  start();
  std::string seenUri, seenMethod, seenBody;
  std::vector<std::pair<std::string, std::string>> seenHeaders;
  // These two outlive the handler call: they are filled for the "/later" request, used after the
  // handler has returned, and released by hand near the end of the test.
  ICoreWebView2Deferral* heldDeferral = nullptr;
  ICoreWebView2WebResourceRequestedEventArgs* heldArgs = nullptr;
  auto* handler = new RequestHandler([&](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
    EXPECT_EQ(sender, webview.p);
    Ref<ICoreWebView2WebResourceRequest> req;
    EXPECT_EQ(args->get_Request(req.put()), S_OK);
    LPWSTR text = nullptr;
    req->get_Uri(&text);
    seenUri = take(text);
    req->get_Method(&text);
    seenMethod = take(text);
    Ref<ICoreWebView2HttpRequestHeaders> headers;
    Ref<ICoreWebView2HttpHeadersCollectionIterator> it;
    seenHeaders.clear();
    if (SUCCEEDED(req->get_Headers(headers.put())) && SUCCEEDED(headers->GetIterator(it.put()))) {
      BOOL has = FALSE;
      // The loop runs on get_HasCurrentHeader alone, so an empty collection is skipped; the value
      // MoveNext stores is overwritten by the next check.
      while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        LPWSTR n = nullptr;
        LPWSTR v = nullptr;
        it->GetCurrentHeader(&n, &v);
        seenHeaders.emplace_back(take(n), take(v));
        it->MoveNext(&has);
      }
    }
    Ref<IStream> content;
    seenBody.clear();
    // The content may be null when a request has no body. Reading goes in pieces of 64 bytes and
    // ends when nothing more is delivered, since Read can report success at the end of the stream.
    if (SUCCEEDED(req->get_Content(content.put())) && content) {
      char buf[64];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) seenBody.append(buf, got);
    }
    // Leaving without a response or a deferral is what should make the DLL answer "continue".
    if (seenUri.find("/none") != std::string::npos) return S_OK;
    if (seenUri.find("/later") != std::string::npos) {
      EXPECT_EQ(args->GetDeferral(&heldDeferral), S_OK);
      // The arguments are used again after this handler returns, so they need their own reference
      // besides the deferral.
      args->AddRef();
      heldArgs = args;
      return S_OK;
    }
    const char body[] = "<html>hi</html>";
    // The size leaves out the literal's closing zero, giving 15 bytes of content.
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body), sizeof body - 1);
    Ref<ICoreWebView2WebResourceResponse> response;
    // The header text mixes both line endings and has a trailing blank, so the parser must split
    // on either and trim: "X-Two: 2 \r\n" has to arrive as X-Two and 2.
    EXPECT_EQ(environment->CreateWebResourceResponse(stream, 201, L"Made", L"Content-Type: text/html\nX-Two: 2 \r\n",
                                                     response.put()),
              S_OK);
    stream->Release();
    EXPECT_EQ(args->put_Response(response.p), S_OK);
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(webview->add_WebResourceRequested(handler, &token), S_OK);
  handler->Release();

  // The body ends in a two-byte UTF-8 character, which shows that bytes above 0x7F survive base64
  // and the stream unchanged.
  const json now = request("a", "http://x.localhost/now", "POST", "q=1&r=\xc3\xa9");
  EXPECT_EQ(seenUri, "http://x.localhost/now");
  EXPECT_EQ(seenMethod, "POST");
  EXPECT_EQ(seenBody, "q=1&r=\xc3\xa9");
  EXPECT_EQ(seenHeaders, (std::vector<std::pair<std::string, std::string>>{{"X-One", "1"}, {"Accept", "text/html"}}));
  ASSERT_EQ(now.value("op", ""), "respond") << now.dump();
  EXPECT_EQ(now["status"], 201);
  EXPECT_EQ(now["reason"], "Made");
  EXPECT_EQ(now["headers"], json::parse(R"([["Content-Type","text/html"],["X-Two","2"]])"));
  // 15 bytes are five full groups of three, hence 20 characters without padding.
  EXPECT_EQ(now["bodyBase64"], "PGh0bWw+aGk8L2h0bWw+");

  EXPECT_EQ(request("b", "http://x.localhost/none").value("op", ""), "continue");

  // A deferred request is answered when its deferral completes, not before; later requests
  // are not held up by it.
  driver.send(
      {{"op", "webResourceRequested"}, {"requestId", "c"}, {"url", "http://x.localhost/later"}, {"method", "GET"}});
  // Messages are handled in order, so an answer to "d" means "c" has already reached the handler
  // and heldDeferral is set.
  EXPECT_EQ(request("d", "http://x.localhost/now").value("op", ""), "respond");
  for (const json& m : driver.seen()) EXPECT_NE(m.value("requestId", ""), "c") << "answered before Complete";
  ASSERT_NE(heldDeferral, nullptr);
  const char late[] = "late";
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(late), 4);
  Ref<ICoreWebView2WebResourceResponse> response;
  environment->CreateWebResourceResponse(stream, 200, L"OK", L"", response.put());
  stream->Release();
  // The response is put in long after the handler returned; it must be in place before Complete,
  // which triggers the answer.
  heldArgs->put_Response(response.p);
  EXPECT_EQ(heldDeferral->Complete(), S_OK);
  EXPECT_NE(heldDeferral->Complete(), S_OK) << "a deferral completes once";
  const json answered = driver.waitForOp("respond", "c");
  EXPECT_EQ(answered.value("bodyBase64", ""), "bGF0ZQ==");
  heldDeferral->Release();
  heldArgs->Release();

  // Once removed, the handler is not called: the request goes on.
  ASSERT_EQ(webview->remove_WebResourceRequested(token), S_OK);
  // Clears what request "d" left behind, so an empty string afterwards proves that the handler did
  // not run.
  seenUri.clear();
  EXPECT_EQ(request("e", "http://x.localhost/now").value("op", ""), "continue");
  EXPECT_EQ(seenUri, "");
}

TEST_F(StandinTest, WebMessagesGiveTextOnlyForStrings) {
  start();
  struct Seen {
    std::string source, json, text;
    HRESULT textResult;
  };
  std::vector<Seen> seen;
  auto* handler = new MessageHandler([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    Seen s;
    LPWSTR v = nullptr;
    args->get_Source(&v);
    s.source = take(v);
    args->get_WebMessageAsJson(&v);
    s.json = take(v);
    // take() has just freed the old pointer. If the next call fails without writing to v, a stale
    // value would be freed a second time.
    v = nullptr;
    s.textResult = args->TryGetWebMessageAsString(&v);
    s.text = take(v);
    seen.push_back(s);
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(webview->add_WebMessageReceived(handler, &token), S_OK);
  handler->Release();
  // Only the first message carries a "string" field next to its JSON. That field decides whether
  // TryGetWebMessageAsString succeeds.
  driver.send({{"op", "webMessageReceived"}, {"source", "http://p/a"}, {"json", "\"hi\""}, {"string", "hi"}});
  driver.send({{"op", "webMessageReceived"}, {"source", "http://p/b"}, {"json", "{\"n\":1}"}});
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0].source, "http://p/a");
  EXPECT_EQ(seen[0].json, "\"hi\"");
  EXPECT_EQ(seen[0].textResult, S_OK);
  EXPECT_EQ(seen[0].text, "hi");
  EXPECT_EQ(seen[1].json, "{\"n\":1}");
  EXPECT_EQ(seen[1].textResult, E_INVALIDARG);
  EXPECT_EQ(seen[1].text, "");

  // Posted back to the page as the protocol names them; a bad JSON text is refused here.
  EXPECT_EQ(webview->PostWebMessageAsString(L"back"), S_OK);
  EXPECT_EQ(webview->PostWebMessageAsJson(L"{\"k\":[1]}"), S_OK);
  EXPECT_EQ(webview->PostWebMessageAsJson(L"{not json"), E_INVALIDARG);
  // Both posts use the same op, so they are told apart by which field they contain.
  const json text = driver.waitFor(
      [](const json& m) { return m.value("op", "") == "postWebMessage" && m.contains("string"); });
  EXPECT_EQ(text.value("string", ""), "back");
  const json data = driver.waitFor(
      [](const json& m) { return m.value("op", "") == "postWebMessage" && m.contains("json"); });
  EXPECT_EQ(data.value("json", ""), "{\"k\":[1]}");
}

TEST_F(StandinTest, NewWindowsAnswerAfterTheHandlerOrItsDeferral) {
  start();
  ICoreWebView2Deferral* held = nullptr;
  auto* handler = new NewWindowHandler([&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string url = take(uri);
    args->put_Handled(TRUE);
    if (url.find("later") != std::string::npos) args->GetDeferral(&held);
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(webview->add_NewWindowRequested(handler, &token), S_OK);
  handler->Release();
  driver.send({{"op", "newWindowRequested"}, {"requestId", "n1"}, {"url", "http://a/later"}, {"isUserInitiated", true}});
  driver.send({{"op", "newWindowRequested"}, {"requestId", "n2"}, {"url", "http://a/now"}, {"isUserInitiated", false}});
  const json now = driver.waitForOp("newWindowResult", "n2");
  EXPECT_EQ(now.value("handled", false), true);
  // The default is true, so a missing field fails the check just as a wrong value does.
  EXPECT_EQ(now.value("hasNewWindow", true), false);
  for (const json& m : driver.seen()) EXPECT_NE(m.value("requestId", ""), "n1") << "answered before Complete";
  ASSERT_NE(held, nullptr);
  // The work of a deferral is posted rather than done inside Complete, so the answer goes out only
  // while waitForOp below pumps.
  held->Complete();
  held->Release();
  EXPECT_EQ(driver.waitForOp("newWindowResult", "n1").value("handled", false), true);
}

TEST_F(StandinTest, SourceFollowsTheDriverAndRemovedHandlersStayQuiet) {
  start();
  std::vector<int> calls;  // which handler, in order
  auto* first = new SourceHandler([&](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
    calls.push_back(1);
    return S_OK;
  });
  auto* second = new SourceHandler([&](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
    BOOL fresh = FALSE;
    args->get_IsNewDocument(&fresh);
    // The number records both the handler and the flag: 20 means the second handler saw a new
    // document, 2 that it saw a change within the same one.
    calls.push_back(fresh ? 20 : 2);
    return S_OK;
  });
  EventRegistrationToken a{}, b{};
  ASSERT_EQ(webview->add_SourceChanged(first, &a), S_OK);
  ASSERT_EQ(webview->add_SourceChanged(second, &b), S_OK);
  EXPECT_NE(a.value, b.value);
  first->Release();
  second->Release();
  driver.send({{"op", "sourceChanged"}, {"url", "http://p/one"}, {"isNewDocument", true}});
  ASSERT_TRUE(pumpUntil([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls, (std::vector<int>{1, 20}));
  LPWSTR source = nullptr;
  webview->get_Source(&source);
  EXPECT_EQ(take(source), "http://p/one");
  ASSERT_EQ(webview->remove_SourceChanged(a), S_OK);
  EXPECT_EQ(webview->remove_SourceChanged(a), S_OK) << "removing twice is no error";
  driver.send({{"op", "sourceChanged"}, {"url", "http://p/one#x"}, {"isNewDocument", false}});
  // Three entries in total means that one handler ran for this event, and the closing 2 shows that
  // it was the second.
  ASSERT_TRUE(pumpUntil([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, (std::vector<int>{1, 20, 2}));
}

TEST_F(StandinTest, EventsReachAHandlersOwnMessageLoop) {
  start();
  bool loading = false;
  bool seenInside = false;
  auto* content = new Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
      [&](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        loading = true;
        return S_OK;
      });
  auto* source = new SourceHandler([&](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
    // Pumps from inside an event handler: the contentLoading event must be dispatched while this
    // call is still on the stack. The limit is shorter than the outer wait, so a late event is
    // still seen there and seenInside reports the failure.
    seenInside = pumpUntil([&] { return loading; }, 10000);
    return S_OK;
  });
  EventRegistrationToken a{}, b{};
  ASSERT_EQ(webview->add_ContentLoading(content, &a), S_OK);
  ASSERT_EQ(webview->add_SourceChanged(source, &b), S_OK);
  content->Release();
  source->Release();
  driver.send({{"op", "sourceChanged"}, {"url", "http://p/n"}, {"isNewDocument", true}});
  driver.send({{"op", "contentLoading"}, {"navigationId", 3}, {"isErrorPage", false}});
  ASSERT_TRUE(pumpUntil([&] { return loading; }));
  EXPECT_TRUE(seenInside) << "the later event waited for the handler's own loop to end";
}

TEST_F(StandinTest, ScriptsGoToTheDriverAndAnswerLater) {
  start();
  bool inCall = true;
  std::string result;
  // E_PENDING marks that no completion has come yet; the wait below ends when it is replaced.
  HRESULT hr = E_PENDING;
  auto* done = new ScriptDone([&](HRESULT h, LPCWSTR text) {
    EXPECT_FALSE(inCall);
    hr = h;
    result = narrow(text);
    return S_OK;
  });
  ASSERT_EQ(webview->ExecuteScript(L"6*7", done), S_OK);
  inCall = false;
  done->Release();
  ASSERT_TRUE(pumpUntil([&] { return hr != E_PENDING; }));
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(result, "{\"answer\":42}");
  EXPECT_EQ(driver.waitForOp("executeScript").value("script", ""), "6*7");
}

TEST_F(StandinTest, ALostDriverIsAnExitedBrowserProcess) {
  start();
  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> kinds;
  auto* handler = new FailedHandler([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    kinds.push_back(kind);
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(webview->add_ProcessFailed(handler, &token), S_OK);
  handler->Release();
  // Data sent before a shutdown is still delivered ahead of the end of the stream, so the render
  // process failure has to arrive first and the lost connection second.
  driver.send({{"op", "processFailed"}, {"kind", "renderProcessExited"}});
  driver.hangUp();
  ASSERT_TRUE(pumpUntil([&] { return kinds.size() == 2; }));
  EXPECT_EQ(kinds[0], COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(kinds[1], COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
}

TEST_F(StandinTest, CloseEndsTheConnectionAndLetsGoOfHandlers) {
  start();
  auto* handler = new SourceHandler([](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) { return S_OK; });
  EventRegistrationToken token{};
  ASSERT_EQ(webview->add_SourceChanged(handler, &token), S_OK);
  // More than the test's own reference, so the registration holds at least one.
  EXPECT_GT(handler->refs.load(), 1u);
  ASSERT_EQ(controller->Close(), S_OK);
  // Checked without pumping in between: the handlers must be released within Close itself, not by
  // a later message.
  EXPECT_EQ(handler->refs.load(), 1u) << "Close keeps the handler";
  handler->Release();
  const json last = driver.waitFor([](const json& m) { return m.value("op", "") == "close"; });
  EXPECT_EQ(last.value("op", ""), "close");
  EXPECT_TRUE(pumpUntil([&] { return driver.ended(); })) << "the connection stays open after Close";
  // Valid only after ended(), when nothing more can be appended to the list.
  EXPECT_EQ(driver.seen().back().value("op", ""), "close") << "a message after close";
  // The references are still held, so the objects exist, but calls on them must now report an
  // invalid state.
  EXPECT_EQ(webview->Navigate(L"http://p/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(controller->put_IsVisible(FALSE), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

TEST_F(StandinTest, UnknownInterfacesAndUnusedMethodsAreRefused) {
  start();
  Ref<ICoreWebView2_14> later;
  // Together with the next query this fixes the upper limit: interface 13 is answered, 14 is not,
  // and the refused call must leave null in the pointer.
  EXPECT_EQ(webview->QueryInterface(IID_ICoreWebView2_14, reinterpret_cast<void**>(later.put())), E_NOINTERFACE);
  EXPECT_EQ(later.p, nullptr);
  Ref<ICoreWebView2_13> known;
  EXPECT_EQ(webview->QueryInterface(IID_ICoreWebView2_13, reinterpret_cast<void**>(known.put())), S_OK);
  Ref<ICoreWebView2Controller4> ctl4;
  EXPECT_EQ(controller->QueryInterface(IID_ICoreWebView2Controller4, reinterpret_cast<void**>(ctl4.put())), S_OK);
  // An unimplemented method has to fail and also send a log message naming itself, which is
  // awaited next.
  EXPECT_EQ(webview->GoBack(), E_NOTIMPL);
  const json logged = driver.waitFor([](const json& m) {
    return m.value("op", "") == "log" && m.value("text", "").find("ICoreWebView2::GoBack") != std::string::npos;
  });
  EXPECT_FALSE(logged.is_null()) << "the unimplemented call was not reported";
}

TEST_F(StandinTest, CallsFromAnotherThreadAreReported) {
  start();
  // Borrowed without a reference, because an AddRef here would blur the count of calls; webview
  // keeps the object alive until after the join.
  ICoreWebView2* raw = webview.p;
  std::thread other([raw] {
    LPWSTR source = nullptr;
    raw->get_Source(&source);
    if (source != nullptr) CoTaskMemFree(source);
    raw->AddRef();  // reference counting counts as a call too
    raw->Release();
  });
  // The UI thread pumps nothing while it waits here, so a reported call must return without
  // needing that thread.
  other.join();
  const json off = driver.waitForOp("offThread");
  EXPECT_EQ(off.value("call", ""), "ICoreWebView2::get_Source");
  EXPECT_EQ(off.value("uiThread", 0u), GetCurrentThreadId());
  EXPECT_NE(off.value("thread", 0u), GetCurrentThreadId());
  std::vector<std::string> calls;
  ASSERT_TRUE(pumpUntil([&] {
    // Each pass reads the full history again, so the list from the previous pass has to go first.
    calls.clear();
    for (const json& m : driver.seen()) {
      if (m.value("op", "") == "offThread") calls.push_back(m.value("call", ""));
    }
    return calls.size() >= 3;
  })) << "offThread records: "
      << calls.size();
  // Exactly these three, in call order: the UI thread's own calls must not appear among them.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"ICoreWebView2::get_Source", "ICoreWebView2::AddRef", "ICoreWebView2::Release"}));
}

TEST_F(StandinTest, BadDriverLinesAreSkipped) {
  start();
  std::vector<std::string> urls;
  auto* handler = new SourceHandler([&](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) {
    LPWSTR source = nullptr;
    sender->get_Source(&source);
    urls.push_back(take(source));
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(webview->add_SourceChanged(handler, &token), S_OK);
  handler->Release();
  // Four kinds of bad line: no JSON at all, JSON that is not an object, an op that is not a
  // string, and a known op whose url has the wrong type.
  driver.sendRaw("not json at all\n[1,2]\n{\"op\":7}\n{\"op\":\"sourceChanged\",\"url\":5}\n");
  driver.send({{"op", "sourceChanged"}, {"url", "http://p/ok"}, {"isNewDocument", true}});
  // Only the last url is compared, so the test does not depend on whether the line with the
  // numeric url raised an event; what counts is that the good line after it still gets through.
  ASSERT_TRUE(pumpUntil([&] { return !urls.empty() && urls.back() == "http://p/ok"; }));
}

}  // namespace
