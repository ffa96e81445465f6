/*
 * Forwards both platform factories to the WebKitGTK engine and the GIO opener.
 */
#include "app/platform.hpp"

#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara {

Result<std::unique_ptr<host::Engine>> makePlatformEngine() { return host::makeWebKitGtkEngine(); }

std::shared_ptr<host::SystemOpener> makePlatformOpener() { return host::makeGioOpener(); }

}  // namespace tolvara
