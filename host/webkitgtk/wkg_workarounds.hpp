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

}  // namespace tolvara::host::webkitgtk::workarounds
