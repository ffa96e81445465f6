#pragma once
// Which way the web view draws: with the engine's accelerated compositing, or without it where
// the GL it would composite with is a software rasterizer.

#include <gdk/gdk.h>

#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara::host::webkitgtk {

// Asks EGL, in this process, which GL the display offers: the driver's name where Mesa tells it,
// else the renderer of a throw-away context. No EGL, no display or no context count as software.
// Main thread, after GTK is initialised. Never terminates the EGL display: EGL hands out one
// display per native display, so it is the very one WebKit draws with. Once WebKit's web context
// exists it has initialised that display already, and the question costs about 0.1 ms.
[[nodiscard]] RenderingPath chooseRenderingPath(GdkDisplay* display);

}  // namespace tolvara::host::webkitgtk
