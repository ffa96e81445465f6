#pragma once
// The Linux engine: GTK 3 windows hosting WebKitGTK web views, and the desktop's link opener.
// No toolkit type appears here, so the core and the entry point include it freely.

#include <memory>

#include "host/engine.hpp"

namespace tolvara::host {

// Makes the WebKitGTK engine. Cheap: GTK is initialised by run(), which returns 101 with one line
// on standard error when no display can be opened.
[[nodiscard]] std::unique_ptr<Engine> makeWebKitGtkEngine();

// Makes the opener that uses GIO's default handlers, plain argv spawning and the freedesktop file
// manager over D-Bus. Its calls block; call them off the main thread.
[[nodiscard]] std::unique_ptr<SystemOpener> makeGioOpener();

}  // namespace tolvara::host
