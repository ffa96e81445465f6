#pragma once
// The WebView2 web view inside a window: environment, controller, settings, start-up scripts,
// request handling for the page origin and the command channel, the message channel and the
// first navigation. Every WebView2 call of the program is in wv2_*.cpp.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/engine.hpp"
#include "host/win32/wv2_com.hpp"
#include "host/win32/wv2_loader.hpp"

namespace tolvara::host::win32 {

// The switch text the engine starts with unless the window settings give their own.
inline constexpr const wchar_t* defaultBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// The runtime version this program was built against (the SDK's own target version), asked of
// the engine so it can keep older behaviour for us.
#ifndef TOLVARA_WEBVIEW2_TARGET_VERSION
#define TOLVARA_WEBVIEW2_TARGET_VERSION "137.0.3296.44"
#endif
inline constexpr const wchar_t* targetBrowserVersion = L"" TOLVARA_WEBVIEW2_TARGET_VERSION;

// What the environment is made from.
struct EnvironmentSetup {
  std::optional<std::wstring> userDataFolder;  // none: the engine picks its own default
  std::wstring browserArguments;
  std::wstring language;  // the user's UI language as a locale name ("en-US")
};

// Runs the message loop until `done` is set; false when a quit message came first (it is posted
// again for the outer loop to see).
using PumpUntil = std::function<bool(const bool& done)>;

class Wv2View {
public:
  Wv2View(const Wv2View&) = delete;
  Wv2View& operator=(const Wv2View&) = delete;
  ~Wv2View();

  // Creates the environment and the controller in `parent` (pumping messages until both exist),
  // applies the settings, registers the scripts and handlers and navigates to services.startUrl.
  // `services` must outlive the view; `onEngineGone` gets the reason when the engine's browser
  // process has ended. The error is "failed to create webview: WebView2 error: …". No view and no
  // error when the window was closed, or the loop told to quit, before the engine was up.
  [[nodiscard]] static Result<std::unique_ptr<Wv2View>> create(const WebView2Loader& loader, HWND parent,
                                                               const EnvironmentSetup& environment,
                                                               const WindowSettings& settings, bool darkScheme,
                                                               const WebViewServices& services,
                                                               const PumpUntil& pumpUntil,
                                                               std::function<void(std::string)> onEngineGone);

  // Keeps the view over the parent's whole client area.
  void fitTo(HWND parent);
  // The parent moved: menus and tool tips of the engine follow.
  void parentMoved();
  // Shows or hides the page; hidden, the engine throttles it and frees some memory.
  void setVisible(bool visible);
  // Gives the keyboard focus to the page.
  void focus();
  // Runs a script in the top document; the result is not waited for.
  void executeScript(const std::string& js);
  // Closes the controller; no engine event arrives after this.
  void close();

  struct Shared;  // what the handlers and late replies hold on to (wv2_webview.cpp)

private:
  explicit Wv2View(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The script guarded so that it runs in the top-level document only: the engine adds document
// scripts to every frame.
[[nodiscard]] std::string topFrameOnly(const std::string& source);

// The user's UI language as a locale name, "" when Windows names none.
[[nodiscard]] std::wstring userUiLanguage();

}  // namespace tolvara::host::win32
