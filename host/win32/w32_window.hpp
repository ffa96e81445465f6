#pragma once
// One top-level Win32 window with its WebView2 web view, as the core's EngineWindow.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/engine.hpp"
#include "host/win32/w32_drop_target.hpp"
#include "host/win32/wv2_webview.hpp"

namespace tolvara::host::win32 {

class Win32Window final : public EngineWindow {
public:
  // `onDestroyed` runs on the main thread once the window is gone.
  Win32Window(const WindowSettings& settings, WebViewServices services, std::function<void()> onDestroyed);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates, sizes, shows and focuses the window. Error: "failed to create window".
  [[nodiscard]] Result<void> create(const WindowSettings& settings, const IconImage& icon);
  // Puts the web view into the window and starts loading the start URL. Succeeds without a web
  // view when the window was closed (or the loop told to quit) while the engine was starting.
  // `onEngineGone` gets the reason if the engine's browser process ends later.
  [[nodiscard]] Result<void> attachWebView(const WebView2Loader& loader, const EnvironmentSetup& environment,
                                           const WindowSettings& settings, const PumpUntil& pumpUntil,
                                           std::function<void(std::string)> onEngineGone);
  // Tells the core again that the window is gone, for a window that closed before the core held it.
  void reportClosed();

  [[nodiscard]] HWND handle() const { return window_; }
  [[nodiscard]] std::string label() const override { return label_; }
  void evaluateScript(std::string js) override;
  [[nodiscard]] WindowState state() const override;
  void toggleMaximize() override;

private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void limitSize(MINMAXINFO& info) const;
  void systemThemeChanged();
  void destroyed();

  std::string label_;
  WebViewServices services_;
  std::function<void()> onDestroyed_;
  HWND window_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  std::optional<Theme> fixedTheme_;  // the settings' theme; none: the system's
  bool dark_ = false;
  // Logical size limits; the window enforces them at its current DPI.
  std::optional<double> minWidth_, minHeight_, maxWidth_, maxHeight_;
  std::unique_ptr<Wv2View> view_;
  ComRef<DropTarget> dropTarget_;
  DropRegistration dropRegistration_;
};

// Whether the window is dark: the theme the settings fix, else the system's.
[[nodiscard]] bool windowIsDark(std::optional<Theme> fixed, bool systemDark);

// Whether the web view should be shown after a WM_SIZE of this kind: hidden while the window is
// minimised, so the engine throttles the page; nothing to change for the other kinds.
[[nodiscard]] std::optional<bool> webViewVisibleAfterSize(WPARAM sizeKind);

// Whether Windows is set to dark mode for applications (its "app mode").
[[nodiscard]] bool systemPrefersDark();

}  // namespace tolvara::host::win32
