#include "app/launch_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/platform.hpp"
#include "host/ipc.hpp"
#include "host/launch.hpp"

namespace tolvara {

void launchApp() {
  host::LaunchParts parts;
  parts.makeOpener = makePlatformOpener;
  parts.buildState = []() -> Result<std::shared_ptr<const host::AppState>> {
    auto context = buildAppContext();
    if (!context) return fail(context.error());
    return appStateFrom(std::move(context.value()));
  };
  parts.makeEngine = makePlatformEngine;
  parts.executableDir = host::currentExecutableDir;
  parts.makeKey = host::generateIpcKey;
  const int code = host::runApplication(std::move(parts), std::cerr);
  // The loop has ended: leave without tearing down what the main thread still holds.
  // Only the output streams: fflush(nullptr) would also wait for a reader blocked on stdin.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tolvara
