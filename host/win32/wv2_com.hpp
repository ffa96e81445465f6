#pragma once
// The COM glue MinGW lacks (no WRL): a reference holder, one handler class for every WebView2
// completion and event callback, and the environment options object.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace tolvara::host::win32 {

// Holds one COM reference; releases it when it goes.
template <typename T>
class ComRef {
public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static ComRef adopt(T* raw) {
    ComRef ref;
    ref.ptr_ = raw;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  ComRef(const ComRef& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  [[nodiscard]] T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters: drops what is held and hands out the slot.
  T** put() {
    reset();
    return &ptr_;
  }
  // QueryInterface for a later version of the interface; empty when the engine lacks it.
  template <typename U>
  [[nodiscard]] ComRef<U> query(const IID& iid) const {
    ComRef<U> out;
    if (ptr_ != nullptr && FAILED(ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put())))) out.reset();
    return out;
  }

private:
  T* ptr_ = nullptr;
};

// COM interfaces have no virtual destructor: objects are only ever deleted by their own Release,
// through the most derived type, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting shared by the small COM objects below.
template <typename Interface>
class ComObject : public Interface {
public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

protected:
  HRESULT queryFor(const IID& own, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

private:
  std::atomic<ULONG> refs_{1};
};

template <typename Member>
struct InvokeSignature;
template <typename Class, typename... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
};

// One WebView2 handler interface (anything with a single Invoke) over a std::function.
template <typename Interface, const IID& Iid, typename Function = typename InvokeSignature<decltype(&Interface::Invoke)>::Function>
class Handler;

template <typename Interface, const IID& Iid, typename... Args>
class Handler<Interface, Iid, std::function<HRESULT(Args...)>> final : public ComObject<Interface> {
public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->queryFor(Iid, riid, object);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

private:
  std::function<HRESULT(Args...)> fn_;
};

// Makes a handler; the caller owns the one reference it starts with.
template <typename Interface, const IID& Iid, typename Fn>
[[nodiscard]] ComRef<Interface> makeHandler(Fn&& fn) {
  return ComRef<Interface>::adopt(new Handler<Interface, Iid>(std::forward<Fn>(fn)));
}

// The options the engine environment is created with: switch text, language and the runtime
// version this program was built against. Values are copied into task memory for each get, as
// the interface asks.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
  EnvironmentOptions(std::wstring browserArguments, std::wstring language, std::wstring targetVersion);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

private:
  std::wstring browserArguments_;
  std::wstring language_;
  std::wstring targetVersion_;
  BOOL singleSignOn_ = FALSE;
};

#pragma GCC diagnostic pop

// A copy of `text` in COM task memory, for the engine to free.
[[nodiscard]] HRESULT taskMemoryCopy(const std::wstring& text, LPWSTR* out);

}  // namespace tolvara::host::win32
