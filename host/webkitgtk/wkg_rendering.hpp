#pragma once
// Which way the web view draws: with the engine's accelerated compositing, or without it where
// the GL it would composite with is a software rasterizer.

#include <gdk/gdk.h>

#include "host/webkitgtk/webkitgtk_engine.hpp"

namespace tolvara::host::webkitgtk {

// Asks EGL, in this process, which GL the display offers: the driver's name where Mesa tells it,
// else the renderer of a throw-away context. No EGL, no display or no context count as software.
// Main thread, after GTK is initialised. Leaves the EGL display initialised: WebKit initialises
// the same display for itself a moment later, and then finds the driver already loaded.
[[nodiscard]] RenderingPath chooseRenderingPath(GdkDisplay* display);

}  // namespace tolvara::host::webkitgtk
