#pragma once
// The WebKit web view inside a window: its settings, the start-up scripts and the user content
// manager with the message channel, policy decisions, the load signals and running scripts.

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "host/engine.hpp"
#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara::host::webkitgtk {

class WkgWebView {
public:
  // Makes the view on `context`, drawing by `path`, with the window settings' web view options and
  // background, and registers the scripts and handlers; loads nothing yet. `services` must outlive
  // the view. Main thread. Error: "failed to create webview: WebKit refused the web view".
  [[nodiscard]] static Result<std::unique_ptr<WkgWebView>> create(const WindowSettings& settings,
                                                                  const WebViewServices& services,
                                                                  WebKitWebContext* context, RenderingPath path);
  // Lets go of the view's and the content manager's signals while the view is there.
  ~WkgWebView();
  WkgWebView(const WkgWebView&) = delete;
  WkgWebView& operator=(const WkgWebView&) = delete;

  // The GTK widget; nullptr once forgotten.
  [[nodiscard]] WebKitWebView* widget() const { return view_; }
  [[nodiscard]] const WebViewServices& services() const { return services_; }
  // Starts loading `url`.
  void load(const std::string& url);
  // Runs a script in the top document; the result is not waited for. Nothing once forgotten.
  void evaluateScript(const std::string& js);
  // The view is gone with its window: it is no longer found from its widget, and nothing is sent
  // to it or disconnected from it later.
  void forget();

  // The web view object of this widget, or nullptr.
  [[nodiscard]] static WkgWebView* fromWebView(WebKitWebView* view);

private:
  explicit WkgWebView(const WebViewServices& services) : services_(services) {}
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);

  const WebViewServices& services_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tolvara::host::webkitgtk
