/*
 * Adjusts a WebKitGTK view's input, navigation and reload behaviour, and works out whether GTK is
 * on a dark theme. Two of the functions connect signal handlers once and then act on their own as
 * events arrive. The other two are called on demand: one settles a policy decision, the other
 * reads the theme afresh each time. Nothing is kept between calls.
 */
#include "host/webkitgtk/wkg_workarounds.hpp"

namespace tolvara::host::webkitgtk::workarounds {

// GDK delivers touchpad gestures only to widgets that ask for them, hence the added mask.
// Returning TRUE from "event" ends handling before WebKit can zoom; other events pass on.
void blockTouchpadPinch(WebKitWebView* view) {
  gtk_widget_add_events(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_MASK);
  g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer) -> gboolean {
                     return gdk_event_get_event_type(event) == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
                   }),
                   nullptr);
}

// True means the decision is already settled, so the signal handler must return TRUE as well.
bool ignoreDroppedFileNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) return false;
  if (webkit_navigation_action_is_user_gesture(action)) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

bool gtkPrefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
  const auto darkName = [](const char* name) {
    return name != nullptr && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark"));
  };
  bool dark = preferDark != FALSE;
  if (!dark) {
    const gchar* variable = g_getenv("GTK_THEME");
    // A set GTK_THEME wins outright: with "Adwaita" there, a settings name of "Foo-dark" still
    // gives false.
    dark = variable != nullptr ? g_str_has_suffix(variable, ":dark") || darkName(variable) : darkName(themeName);
  }
  g_free(themeName);
  return dark;
}

// `view` is passed without a reference, so it must stay alive while `window` can deliver key
// presses.
void connectReloadKeys(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     const guint relevant = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                                            GDK_META_MASK | GDK_HYPER_MASK;
                     // Drops lock bits such as Caps Lock, which would otherwise count as other
                     // modifiers.
                     const guint modifiers = key->state & relevant;
                     // With Shift held the key arrives as "R"; lowering it lets Ctrl+Shift+R
                     // match.
                     const guint keyval = gdk_keyval_to_lower(key->keyval);
                     const guint others = modifiers & ~guint{GDK_CONTROL_MASK | GDK_SHIFT_MASK};
                     const bool f5 = keyval == GDK_KEY_F5 && others == 0;
                     const bool ctrlR = keyval == GDK_KEY_r && (modifiers & GDK_CONTROL_MASK) != 0 && others == 0;
                     if (!f5 && !ctrlR) return FALSE;
                     auto* target = WEBKIT_WEB_VIEW(data);
                     const bool pastCache = (modifiers & GDK_SHIFT_MASK) != 0 ||
                                            (f5 && (modifiers & GDK_CONTROL_MASK) != 0);
                     if (pastCache) {
                       webkit_web_view_reload_bypass_cache(target);
                     } else {
                       webkit_web_view_reload(target);
                     }
                     return TRUE;
                   }),
                   view);
}

}  // namespace tolvara::host::webkitgtk::workarounds
