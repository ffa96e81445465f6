#pragma once
// The Linux engine: GTK 3 windows hosting WebKitGTK web views, and the desktop's link opener.
// No toolkit type appears here, so the core and the entry point include it freely.

#include <memory>
#include <optional>

#include "host/engine.hpp"

namespace tolvara::host {

// How the web views draw. `accelerated` keeps the engine's default (accelerated compositing with
// the machine's GL); `software` turns accelerated compositing off, which is far quicker to the
// first frame where that GL is a software rasterizer (llvmpipe compiles every shader on the CPU).
enum class RenderingPath { accelerated, software };

struct WebKitGtkOptions {
  // Unset: chosen once from the machine's GL when the first window opens. Test builds set it to
  // take either path on any machine.
  std::optional<RenderingPath> renderingPath;
};

// Makes the WebKitGTK engine. Cheap: GTK is initialised by run(), which returns 101 with one line
// on standard error when no display can be opened.
[[nodiscard]] std::unique_ptr<Engine> makeWebKitGtkEngine(WebKitGtkOptions options = {});

// The path the engine would choose on this machine's default display, for test builds and benches;
// an error when no display can be opened. Main thread.
[[nodiscard]] Result<RenderingPath> machineRenderingPath();

// Makes the opener that uses GIO's default handlers, plain argv spawning and the freedesktop file
// manager over D-Bus. Its calls block; call them off the main thread.
[[nodiscard]] std::unique_ptr<SystemOpener> makeGioOpener();

}  // namespace tolvara::host
