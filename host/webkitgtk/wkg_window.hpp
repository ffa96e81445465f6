#pragma once
// One GTK window with its WebKit web view, as the core's EngineWindow.

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "host/engine.hpp"
#include "host/webkitgtk/wkg_drop.hpp"
#include "host/webkitgtk/wkg_engine.hpp"
#include "host/webkitgtk/wkg_webview.hpp"

namespace tolvara::host::webkitgtk {

class WkgWindow final : public EngineWindow {
public:
  // `onDestroyed` runs on the main thread once the GTK window is gone.
  WkgWindow(const WindowSettings& settings, WebViewServices services, std::function<void()> onDestroyed);
  ~WkgWindow() override;
  WkgWindow(const WkgWindow&) = delete;
  WkgWindow& operator=(const WkgWindow&) = delete;

  // Creates the window and web view on `context`, drawing by `path`, registers scripts and
  // handlers, shows the window and starts loading the start URL. Main thread; the error text says
  // what failed.
  [[nodiscard]] Result<void> open(const WindowSettings& settings, const IconImage& icon, WebKitWebContext* context,
                                  RenderingPath path);

  [[nodiscard]] std::string label() const override { return label_; }
  void evaluateScript(std::string js) override;
  [[nodiscard]] WindowState state() const override;
  void toggleMaximize() override;

private:
  static void onDestroy(GtkWidget*, gpointer self);

  std::string label_;
  bool maximizable_;
  bool minimizable_;
  WebViewServices services_;
  std::function<void()> onDestroyed_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WkgWebView> view_;
  std::unique_ptr<DropReporter> drop_;  // only when the settings let files be dropped
};

}  // namespace tolvara::host::webkitgtk
