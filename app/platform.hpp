#pragma once
// The engine and the link opener's system side of the platform the program is built for; one
// source file per platform defines them (platform_webkitgtk.cpp, platform_win32.cpp).

#include <memory>

#include "base/result.hpp"
#include "host/engine.hpp"

namespace tolvara {

// Main thread, in the build step: the platform's web engine with its event loop, or why it cannot
// be made.
[[nodiscard]] Result<std::unique_ptr<host::Engine>> makePlatformEngine();

// Main thread, before the context exists: how the platform opens links and folders.
[[nodiscard]] std::shared_ptr<host::SystemOpener> makePlatformOpener();

}  // namespace tolvara
