#pragma once
// The Windows engine: Win32 windows hosting WebView2 web views, and the shell's link opener.
// No Windows type appears here, so the core and the entry point include it freely.

#include <memory>

#include "host/engine.hpp"

namespace tolvara::host {

// Main thread, once, before any window: sets the DPI awareness, initialises COM (single-threaded
// apartment, with OLE for drag and drop) and loads WebView2Loader.dll from the executable's
// folder. The error says which part of the installation is broken.
[[nodiscard]] Result<std::unique_ptr<Engine>> makeWin32Engine();

// The opener over ShellExecuteExW and the shell's folder view. Its calls block and initialise COM
// on the calling thread; call them off the main thread.
[[nodiscard]] std::shared_ptr<SystemOpener> makeShellOpener();

}  // namespace tolvara::host
