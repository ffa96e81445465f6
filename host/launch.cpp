#include "host/launch.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/utf8.hpp"
#include "host/ipc.hpp"
#include "host/link_opener.hpp"
#include "host/system.hpp"

namespace tolvara::host {

Result<void> applyFixedRuntimeDir(const std::optional<std::string>& fixedRuntimeDir,
                                  const std::optional<std::filesystem::path>& executableDir) {
  if (!fixedRuntimeDir || !executableDir) return {};
  const std::filesystem::path folder = *executableDir / pathFromUtf8(*fixedRuntimeDir);
  if (auto set = setEnvironmentPath(fixedRuntimeVariable, folder); !set) {
    return fail(std::string("cannot set ") + fixedRuntimeVariable + ": " + set.error());
  }
  return {};
}

int runApplication(LaunchParts parts, std::ostream& diagnostics) {
  Application app(diagnostics);

  // The link opener is the program's only plugin, registered before the context exists.
  std::shared_ptr<SystemOpener> opener = parts.makeOpener ? parts.makeOpener() : nullptr;
  if (!opener) {
    diagnostics << "valid plugin: the opener has no system side" << std::endl;
    return fatalExitCode;
  }
  if (auto registered = app.registerPlugin(makeLinkOpener(std::move(opener))); !registered) {
    diagnostics << "valid plugin: " << registered.error() << std::endl;
    return fatalExitCode;
  }

  // The context is built on its own thread with a large stack and handed over through the join.
  Result<std::shared_ptr<const AppState>> built = fail("the context thread did not run");
  auto threaded = runOnThreadWithStack(parts.contextStack, "tolvara-context", [&] {
    try {
      built = parts.buildState();
    } catch (const std::exception& e) {
      built = fail(e.what());
    } catch (...) {
      built = fail("unknown exception");
    }
    // The thread reports why before it ends; the main thread then adds the fixed line.
    if (!built) {
      diagnostics << contextErrorPrefix << built.error() << std::endl;
    } else if (!built.value()) {
      diagnostics << contextErrorPrefix << "no context was made" << std::endl;
    }
  });
  if (!threaded) {
    diagnostics << "unable to create thread with 8MiB stack: " << threaded.error() << std::endl;
    return fatalExitCode;
  }
  if (!built || !built.value()) {
    diagnostics << contextFailureLine << std::endl;
    return fatalExitCode;
  }
  std::shared_ptr<const AppState> state = std::move(built.value());

  // The build: runtime folder, engine and its loop, key, built-in groups.
  const auto exeDir = parts.executableDir ? parts.executableDir() : std::nullopt;
  if (auto applied = applyFixedRuntimeDir(state->config.fixedRuntimeDir, exeDir); !applied) {
    diagnostics << "error while running application: " << applied.error() << std::endl;
    return fatalExitCode;
  }
  auto key = parts.makeKey ? parts.makeKey() : generateIpcKey();
  if (!key) {
    diagnostics << "error while running application: " << key.error() << std::endl;
    return fatalExitCode;
  }
  auto engine = parts.makeEngine ? parts.makeEngine() : Result<std::unique_ptr<Engine>>(fail("no web engine"));
  if (!engine || !engine.value()) {
    diagnostics << "error while running application: " << (engine ? std::string("no web engine") : engine.error())
                << std::endl;
    return fatalExitCode;
  }
  Engine& loop = *engine.value();
  app.build(state, loop, std::move(key.value()));

  // Windows open on the loop's first event, in list order.
  bool setupFailed = false;
  const int code = loop.run([&] {
    if (auto opened = app.openConfiguredWindows(); !opened) {
      diagnostics << "Failed to setup app: " << opened.error() << std::endl;
      setupFailed = true;
      loop.quit(fatalExitCode);
    }
  });
  app.stopTasks();
  return setupFailed ? fatalExitCode : code;
}

}  // namespace tolvara::host
