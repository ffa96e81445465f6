#include "host/webkitgtk/wkg_workarounds.hpp"

namespace tolvara::host::webkitgtk::workarounds {

void blockTouchpadPinch(WebKitWebView* view) {
  gtk_widget_add_events(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_MASK);
  g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer) -> gboolean {
                     return gdk_event_get_event_type(event) == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
                   }),
                   nullptr);
}

bool ignoreDroppedFileNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) return false;
  if (webkit_navigation_action_is_user_gesture(action)) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

}  // namespace tolvara::host::webkitgtk::workarounds
