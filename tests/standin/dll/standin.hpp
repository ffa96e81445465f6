#pragma once
// The stand-in WebView2 runtime: COM objects of the engine that forward to a driver over one
// loopback TCP connection (line JSON). Everything here runs on the thread that created the
// environment; socket events arrive as window messages of that thread's own loop.

#include <winsock2.h>
#include <windows.h>

#include <WebView2.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin_stubs.hpp"

namespace standin {

using json = nlohmann::json;

// ---- Threads, logging, posting -------------------------------------------------------------

// Records `call` if it runs on a thread other than the UI thread (log file and driver).
void checkThread(const char* call);
// The same for `object`'s IUnknown method `method` (the name is made only when it is needed).
void checkThread(const char* object, const char* method);
// One line in the log file named by TOLVARA_WEBVIEW2_STANDIN_LOG (any thread).
void logLine(const std::string& line);
// Runs `task` later from the UI thread's message loop (any thread may post).
void post(std::function<void()> task);
// Makes the hidden message window of the calling thread, which becomes the UI thread.
bool startRuntime();
HWND runtimeWindow();

// ---- Text -----------------------------------------------------------------------------------

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy in COM task memory, for the caller to free; E_POINTER without `out`.
HRESULT taskString(const std::string& text, LPWSTR* out);
std::string base64Encode(const std::vector<std::uint8_t>& data);
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out);
// Everything the stream gives from its current position to its end.
std::vector<std::uint8_t> readAll(IStream* stream);

// ---- COM helpers ----------------------------------------------------------------------------

template <typename T>
class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  static Ref adopt(T* raw) {
    Ref r;
    r.p_ = raw;
    return r;
  }
  static Ref share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands out a new reference (for out-parameters).
  T* detach() { return std::exchange(p_, nullptr); }

private:
  T* p_ = nullptr;
};

// A copy of `ref` with a reference of its own in `*out`.
template <typename T, typename U>
HRESULT giveOut(const Ref<T>& ref, U** out) {
  if (out == nullptr) return E_POINTER;
  *out = ref.get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

// `value` in `*out`, for a property read.
template <typename T, typename V>
HRESULT giveValue(T* out, V value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting and QueryInterface over one generated default class. `Iids` are the
// interfaces the object answers for (the most derived first); all share the one vtable.
template <typename Base>
class Object : public Base {
public:
  Object(const char* name, std::initializer_list<const IID*> iids) : name_(name), iids_(iids) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    checkThread(name_, "QueryInterface");
    if (object == nullptr) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
    if (!known) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Base*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    checkThread(name_, "AddRef");
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    checkThread(name_, "Release");
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

private:
  const char* name_;
  std::vector<const IID*> iids_;
  std::atomic<ULONG> refs_{1};
};

#pragma GCC diagnostic pop

// Makes an object; the caller owns its first reference.
template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// Handlers registered for one event, in registration order, by token.
template <typename Handler>
class EventList {
public:
  HRESULT add(Handler* handler, EventRegistrationToken* token, std::int64_t& nextToken) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++nextToken;
    entries_.emplace_back(token->value, Ref<Handler>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == token.value) {
        entries_.erase(it);
        break;
      }
    }
    return S_OK;  // an unknown token is no error, as with every WebView2 remove_
  }
  // Calls each handler registered now, even if a handler removes another meanwhile.
  template <typename Fn>
  void raise(Fn&& invoke) {
    auto snapshot = entries_;
    for (auto& entry : snapshot) invoke(entry.second.get());
  }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

private:
  std::vector<std::pair<std::int64_t, Ref<Handler>>> entries_;
};

// ---- The connection to the driver -----------------------------------------------------------

class Link {
public:
  using Reply = std::function<void(const json& reply)>;
  // Connects to "127.0.0.1:PORT"; 0 or a WinSock error code.
  int connectTo(const std::string& address);
  bool open() const { return socket_ != INVALID_SOCKET; }
  void send(json message);
  // Sends with a fresh id; `onReply` runs on the UI thread when the reply arrives.
  void request(json message, Reply onReply);
  // Flushes what is queued, then closes the socket; no callback runs afterwards.
  void close();
  // Unsolicited messages, in order.
  std::function<void(const json&)> onMessage;
  // The driver went away (not after close()).
  std::function<void()> onBroken;
  void socketEvent(WPARAM wParam, LPARAM lParam);

private:
  void flush();
  void readAvailable();
  void dispatchQueued();
  void dispatchOne(const json& message);
  void broken(const std::string& why);

  SOCKET socket_ = INVALID_SOCKET;
  std::string in_;
  std::string out_;
  std::vector<json> queue_;
  bool kickPosted_ = false;
  std::int64_t nextId_ = 0;
  std::map<std::int64_t, Reply> pending_;
};

// ---- Objects shared by several files --------------------------------------------------------

class View;

// One header list, name order as added.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
HeaderList parseHeaderText(const std::string& text);

// A deferral: its Complete runs `onComplete` (posted, so never inside the call) once.
class Deferral final : public Object<DefaultICoreWebView2Deferral> {
public:
  Deferral() : Object("ICoreWebView2Deferral", {&IID_ICoreWebView2Deferral}) {}
  HRESULT STDMETHODCALLTYPE Complete() override;
  bool pending() const { return !completed; }
  bool completed = false;
  std::function<void()> onComplete;
};
// The event's one deferral in `*out`, made at the first call.
HRESULT giveDeferral(Ref<Deferral>& deferral, ICoreWebView2Deferral** out);

ICoreWebView2HttpHeadersCollectionIterator* makeIterator(const HeaderList& headers);

// The response object the environment makes and the stand-in reads back.
class Response final : public Object<DefaultICoreWebView2WebResourceResponse> {
public:
  Response(IStream* content, int status, std::string reason, HeaderList headers);
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

  Ref<IStream> content;
  int status = 200;
  std::string reason;
  std::shared_ptr<HeaderList> headers;
};

// A web resource request event: its arguments, and what the handlers left in them.
struct RequestEvent {
  Ref<ICoreWebView2WebResourceRequestedEventArgs> args;
  std::function<Ref<Response>()> response;
  std::function<Ref<Deferral>()> deferral;
};
RequestEvent makeRequestEvent(const json& message);
// Runs `finish` now, or when the deferral (taken and not yet completed) completes.
void whenDeferralDone(const Ref<Deferral>& deferral, std::function<void()> finish);

// The environment and its one controller.
HRESULT createEnvironment(const std::string& address, const wchar_t* userDataFolder,
                          ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
HRESULT createController(const std::shared_ptr<Link>& link, HWND parent, Ref<ICoreWebView2Environment> environment,
                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);

// The answer of most methods once the controller is closed.
inline const HRESULT closedError = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace standin

#define STANDIN_CALL(name) ::standin::checkThread(name)

// A property read that only copies out `expr`.
#define STANDIN_GET(Iface, Name, Type, expr)                   \
  HRESULT STDMETHODCALLTYPE get_##Name(Type* value) override { \
    STANDIN_CALL(Iface "::get_" #Name);                        \
    return ::standin::giveValue(value, expr);                  \
  }

// A text property read, as a copy in task memory.
#define STANDIN_GET_TEXT(Iface, Name, member)                    \
  HRESULT STDMETHODCALLTYPE get_##Name(LPWSTR* value) override { \
    STANDIN_CALL(Iface "::get_" #Name);                          \
    return ::standin::taskString(member, value);                 \
  }

// A text property the caller may also set.
#define STANDIN_TEXT(Iface, Name, member)                        \
  STANDIN_GET_TEXT(Iface, Name, member)                          \
  HRESULT STDMETHODCALLTYPE put_##Name(LPCWSTR value) override { \
    STANDIN_CALL(Iface "::put_" #Name);                          \
    if (value == nullptr) return E_POINTER;                      \
    member = ::standin::utf8(value);                             \
    return S_OK;                                                 \
  }

// An object property: a reference of its own to the caller, a shared one kept (null allowed).
#define STANDIN_OBJECT(Iface, Name, Type, member)               \
  HRESULT STDMETHODCALLTYPE get_##Name(Type** value) override { \
    STANDIN_CALL(Iface "::get_" #Name);                         \
    return ::standin::giveOut(member, value);                   \
  }                                                             \
  HRESULT STDMETHODCALLTYPE put_##Name(Type* value) override {  \
    STANDIN_CALL(Iface "::put_" #Name);                         \
    member = ::standin::Ref<Type>::share(value);                \
    return S_OK;                                                \
  }
