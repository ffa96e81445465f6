#pragma once
// WebKitGTK and GTK quirks, each in one named function so it can go when the engine changes.

#include <webkit2/webkit2.h>

namespace tolvara::host::webkitgtk::workarounds {

// WebKitGTK 2.50 (GTK 3 API) zooms the visual viewport on a touchpad pinch even when zooming is
// otherwise off, and has no setting for it. Swallows pinch events before the view sees them.
// Can go when WebKitSettings gains a pinch-zoom switch.
void blockTouchpadPinch(WebKitWebView* view);

// WebKitGTK 2.50 navigates the main frame to a file dropped on the view (a navigation of type
// "other" to file:// without a user gesture). Returns true when `decision` is such a navigation
// and has been ignored, so the page stays. Needed for as long as the engine does that by itself.
bool ignoreDroppedFileNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// WebKitGTK 2.50 (GTK 3 API) cannot be asked which colour scheme it reports to the page as
// "prefers-color-scheme"; it takes it from GTK. This repeats its rule (measured by the engine
// tests): dark when GTK is asked for the dark variant; otherwise GTK_THEME, when set, stands for
// the theme name (GTK reads it itself and never shows it in its settings) and may name the ":dark"
// variant; a theme name ending in "-dark" or "-Dark" is dark. Case matters, as there. Can go when
// the engine can be asked which scheme the page sees.
[[nodiscard]] bool gtkPrefersDark();

// A plain WebKitGTK 2.50 view has no reload keys, which the other engine's view has: F5 or Ctrl+R
// reloads `view`, with Shift (or Ctrl+F5) past the cache. Taken at `window`, before the page sees
// them. Can go if WebKitGTK gains the keys itself.
void connectReloadKeys(GtkWindow* window, WebKitWebView* view);

}  // namespace tolvara::host::webkitgtk::workarounds
