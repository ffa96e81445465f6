// Windows: Win32 windows with WebView2, links through the shell.

#include "app/platform.hpp"
#include "host/win32/w32_engine.hpp"

namespace tolvara {

Result<std::unique_ptr<host::Engine>> makePlatformEngine() { return host::makeWin32Engine(); }

std::shared_ptr<host::SystemOpener> makePlatformOpener() { return host::makeShellOpener(); }

}  // namespace tolvara
