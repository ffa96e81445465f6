/*
 * Builds and drives one WebKit web view for a window. create wires up the content manager,
 * settings and signals, then stores the object's address on the GTK widget, which is how the
 * scheme handlers get from a request back to its services. Signal handlers hold that same raw
 * address, so the object must stay where it is and must disconnect them before it dies. The widget
 * is not owned here: view_ is a plain pointer, and once forget has cleared it, load and
 * evaluateScript do nothing.
 */
#include "host/webkitgtk/wkg_webview.hpp"

#include <vector>

#include "host/webkitgtk/wkg_requests.hpp"
#include "host/webkitgtk/wkg_workarounds.hpp"

namespace tolvara::host::webkitgtk {
namespace {

// create, fromWebView, forget and the destructor must all use this one key, or a view could not be
// traced back to its object.
constexpr const char* webViewKey = "tolvara-web-view";

// Scripts are added in list order. The two nullptr lists mean no URL filter, so a script runs on
// whatever page the view loads. The manager keeps its own reference, so ours is dropped.
void addStartupScripts(WebKitUserContentManager* manager, const std::vector<StartupScript>& scripts) {
  for (const StartupScript& script : scripts) {
    WebKitUserScript* userScript = webkit_user_script_new(script.source.c_str(),
                                                          script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                              : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, userScript);
    webkit_user_script_unref(userScript);
  }
}

// The caller owns the returned reference. With the accelerated path the hardware policy is not
// touched, and without a user agent WebKit's default one stands.
WebKitSettings* makeSettings(const WindowSettings& s, RenderingPath path) {
  WebKitSettings* settings = webkit_settings_new();
  // The engine's own switch, not WEBKIT_DISABLE_COMPOSITING_MODE: it applies to this view only
  // and leaves the environment of everything we start alone.
  if (path == RenderingPath::software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_javascript(settings, s.javascriptDisabled ? FALSE : TRUE);
  // Developer tools stay off in this build whatever the window settings say: no Inspect entry
  // in the context menu, and F12 / Ctrl+Shift+I do nothing.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (s.userAgent) webkit_settings_set_user_agent(settings, s.userAgent->c_str());
  return settings;
}

}  // namespace

Result<std::unique_ptr<WkgWebView>> WkgWebView::create(const WindowSettings& s, const WebViewServices& services,
                                                       WebKitWebContext* context, RenderingPath path) {
  // Lives on the heap from the start because its address goes into the signal connections below;
  // returning the unique_ptr later moves the pointer, not the object.
  std::unique_ptr<WkgWebView> web(new WkgWebView(services));

  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  addStartupScripts(contentManager, services.startupScripts);
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager, messageChannelName, nullptr);
  // The part after "::" is the signal detail: onScriptMessage runs only for messages posted to
  // this channel.
  const std::string messageSignal = std::string("script-message-with-reply-received::") + messageChannelName;
  g_signal_connect(contentManager, messageSignal.c_str(), G_CALLBACK(onScriptMessage), web.get());

  WebKitSettings* settings = makeSettings(s, path);
  // The web context and the content manager can be given only at construction, so the manager is
  // fully prepared first. The view takes its own references, and the two unrefs below drop ours.
  web->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", contentManager, nullptr));
  g_object_unref(settings);
  g_object_unref(contentManager);
  // `web` is destroyed on this return with view_ still null, so its destructor leaves at once.
  if (web->view_ == nullptr) return fail("failed to create webview: WebKit refused the web view");
  WebKitWebView* view = web->view_;
  g_object_set_data(G_OBJECT(view), webViewKey, web.get());

  if (s.backgroundColor || s.transparent) {
    // WebKit wants channels from 0 to 1: a background of (51, 102, 255, 255) becomes (0.2, 0.4, 1,
    // 1). `transparent` then overrides the alpha, giving (0.2, 0.4, 1, 0), and without a colour it
    // gives white with alpha 0. If neither is set, WebKit's default background stays.
    GdkRGBA colour{1, 1, 1, 1};
    if (s.backgroundColor) {
      colour = {s.backgroundColor->r / 255.0, s.backgroundColor->g / 255.0, s.backgroundColor->b / 255.0,
                s.backgroundColor->a / 255.0};
    }
    if (s.transparent) colour.alpha = 0;
    webkit_web_view_set_background_color(view, &colour);
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), web.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* owner = static_cast<WkgWebView*>(self);
                     // Committed is the point where the new document replaces the old one; the
                     // earlier load events still belong to the previous page.
                     if (event == WEBKIT_LOAD_COMMITTED && owner->services_.onNewDocument) {
                       owner->services_.onNewDocument();
                     }
                   }),
                   web.get());
  // target="_blank" and window.open: no second window; the link script hands qualifying links
  // to the system before it comes to this.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  workarounds::blockTouchpadPinch(view);
  return web;
}

// The widget may outlive this object, so everything on it that holds `this` is removed. The
// message signal sits on the content manager, not on the view, and needs its own disconnect.
// Clearing the key makes fromWebView return nullptr, so later scheme requests get a 400.
WkgWebView::~WkgWebView() {
  if (view_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_set_data(G_OBJECT(view_), webViewKey, nullptr);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
}

// A null view, or one that never had the key set, gives nullptr.
WkgWebView* WkgWebView::fromWebView(WebKitWebView* view) {
  return view == nullptr ? nullptr : static_cast<WkgWebView*>(g_object_get_data(G_OBJECT(view), webViewKey));
}

// Cuts the link in both directions: the widget no longer leads here, and the destructor will not
// touch the widget.
void WkgWebView::forget() {
  if (view_ != nullptr) g_object_set_data(G_OBJECT(view_), webViewKey, nullptr);
  view_ = nullptr;
}

void WkgWebView::load(const std::string& url) {
  if (view_ != nullptr) webkit_web_view_load_uri(view_, url.c_str());
}

void WkgWebView::evaluateScript(const std::string& js) {
  if (view_ == nullptr) return;
  // The explicit length passes the whole string, even with a NUL inside. No callback is given, so
  // the script's result and its errors are dropped.
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean WkgWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // TRUE tells WebKit the decision has been dealt with; FALSE leaves it to WebKit's default
  // handling.
  return workarounds::ignoreDroppedFileNavigation(decision, type) ? TRUE : FALSE;
}

gboolean WkgWebView::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* owner = static_cast<WkgWebView*>(self);
  // The URI can be nullptr, after forget for instance; answerScriptMessage turns that into an
  // empty string.
  const char* uri = owner->view_ != nullptr ? webkit_web_view_get_uri(owner->view_) : nullptr;
  return answerScriptMessage(owner->services_, value, reply, uri) ? TRUE : FALSE;
}

}  // namespace tolvara::host::webkitgtk
