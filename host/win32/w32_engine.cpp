// The Windows engine: the message loop, tasks posted to the main thread, the web data folder,
// the runtime check and window creation in the order start-up needs.

#include <windows.h>

#include <ole2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/win32/w32_data_folder.hpp"
#include "host/win32/w32_dpi.hpp"
#include "host/win32/w32_engine.hpp"
#include "host/win32/w32_missing_runtime.hpp"
#include "host/win32/w32_text.hpp"
#include "host/win32/w32_window.hpp"
#include "host/win32/wv2_loader.hpp"
#include "host/win32/wv2_webview.hpp"

namespace tolvara::host {
namespace {

constexpr UINT runPostedTask = WM_APP + 1;
constexpr const wchar_t* taskWindowClass = L"TolvaraTasks";

// Runs the functions other threads post to the main thread.
LRESULT CALLBACK taskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == runPostedTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    if (task && *task) (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class Win32Engine final : public Engine {
public:
  Win32Engine(win32::WebView2Loader loader, HWND taskWindow) : loader_(std::move(loader)), taskWindow_(taskWindow) {}
  Win32Engine(const Win32Engine&) = delete;
  Win32Engine& operator=(const Win32Engine&) = delete;
  ~Win32Engine() override {
    windows_.clear();
    if (taskWindow_ != nullptr) DestroyWindow(taskWindow_);
  }

  int run(std::function<void()> onReady) override {
    if (quitRequested_) return exitCode_;
    // Looked for once, when the loop starts; the first window shows the dialog if it is missing.
    runtimeVersion_ = loader_.availableBrowserVersion();
    postToMain(std::move(onReady));
    MSG message{};
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) break;
      if (got == -1) {
        std::fprintf(stderr, "error while running application: %s\n", osErrorText(GetLastError()).c_str());
        return 101;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (engineGone_) {
      std::fprintf(stderr, "error while running application: %s\n", engineGone_->c_str());
      return 101;
    }
    return quitRequested_ ? exitCode_ : static_cast<int>(message.wParam);
  }

  Result<std::shared_ptr<EngineWindow>> openWindow(const WindowSettings& settings, const IconImage& icon,
                                                   std::string_view appId, WebViewServices services) override {
    auto folder = win32::webDataFolder(settings, appId);
    if (!folder) return fail(folder.error());
    const std::string label = settings.label;
    auto window = std::make_shared<win32::Win32Window>(settings, std::move(services),
                                                       [this, label] { windowClosed(label); });
    if (auto created = window->create(settings, icon); !created) return fail(created.error());
    windows_[label] = window;
    if (!runtimeVersion_) {
      win32::showMissingRuntimeDialog(window->handle());
      return fail(win32::missingRuntimeError);
    }
    win32::EnvironmentSetup environment;
    environment.userDataFolder = folder.value();
    environment.language = win32::userUiLanguage();
    environment.browserArguments = win32::defaultBrowserArguments;
    if (settings.additionalBrowserArgs) {
      auto given = widen(*settings.additionalBrowserArgs, "the browser arguments");
      if (!given) return fail("failed to create webview: " + given.error());
      environment.browserArguments = given.value();
    }
    auto attached = window->attachWebView(
        loader_, environment, settings, [this](const bool& done) { return pumpUntil(done); },
        [this](std::string reason) { engineGone(std::move(reason)); });
    if (!attached) return fail(attached.error());
    if (window->handle() == nullptr) {
      // Closed by the user while the engine started: the loop ends with 0 as for any close. The
      // core holds the window only from now on, so it hears of the close once more.
      postToMain([window] { window->reportClosed(); });
    }
    return std::shared_ptr<EngineWindow>(window);
  }

  void postToMain(std::function<void()> fn) override {
    if (!fn) return;
    auto* task = new std::function<void()>(std::move(fn));
    if (!PostMessageW(taskWindow_, runPostedTask, 0, reinterpret_cast<LPARAM>(task))) delete task;
  }

  void quit(int code) override {
    exitCode_ = code;
    quitRequested_ = true;
    PostQuitMessage(code);
  }

  EngineProfile profile() const override { return {OriginForm::httpHost, MessageChannel::chromeWebview}; }

private:
  // A nested loop while the engine starts: WebView2 answers through window messages.
  bool pumpUntil(const bool& done) {
    MSG message{};
    while (!done) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
        return false;
      }
      if (got == -1) return false;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return true;
  }

  // The engine cannot go on (its browser process ended): the loop ends and run() reports it.
  void engineGone(std::string reason) {
    if (engineGone_) return;
    engineGone_ = std::move(reason);
    quit(101);
  }

  void windowClosed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The window object is still on the stack of its own message handler; let it go afterwards.
    std::shared_ptr<win32::Win32Window> closing = std::move(it->second);
    windows_.erase(it);
    postToMain([closing] {});
    if (windows_.empty()) quit(0);
  }

  win32::WebView2Loader loader_;
  HWND taskWindow_ = nullptr;
  std::optional<std::wstring> runtimeVersion_;
  int exitCode_ = 0;
  bool quitRequested_ = false;
  std::optional<std::string> engineGone_;
  std::map<std::string, std::shared_ptr<win32::Win32Window>> windows_;
};

HWND makeTaskWindow() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = taskWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = taskWindowClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  return CreateWindowExW(0, taskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

}  // namespace

Result<std::unique_ptr<Engine>> makeWin32Engine() {
  win32::setDpiAwareness();
  // OLE initialises COM in the single-threaded apartment and is needed for drop targets.
  if (const HRESULT hr = OleInitialize(nullptr); FAILED(hr)) {
    return fail("cannot initialise COM on the main thread: " + hresultMessage(hr));
  }
  auto loader = win32::WebView2Loader::load();
  if (!loader) return fail(loader.error());
  HWND taskWindow = makeTaskWindow();
  if (taskWindow == nullptr) return fail("cannot create the main thread's task window: " + osErrorText(GetLastError()));
  return std::unique_ptr<Engine>(std::make_unique<Win32Engine>(std::move(loader.value()), taskWindow));
}

}  // namespace tolvara::host
