#pragma once
// The start-up sequence: plugin registration, the context thread, the build, the event loop and
// the exit code. launchApp (app/) is the product's wiring of it; tests inject their own parts.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/result.hpp"
#include "host/application.hpp"
#include "host/engine.hpp"

namespace tolvara::host {

// The context is built on a thread with this much stack.
inline constexpr std::size_t contextStackBytes = 8u * 1024u * 1024u;

// Exit code of every fatal start-up or run failure.
inline constexpr int fatalExitCode = 101;

// The line the main thread writes when the context could not be built.
inline constexpr const char* contextFailureLine = "the generated application context failed during its creation";

// How the context thread's own line, with the reason, begins; it comes before the fixed line.
inline constexpr const char* contextErrorPrefix = "error while building the application context: ";

// The environment variable a WebView2 engine reads for a runtime shipped with the program.
inline constexpr const char* fixedRuntimeVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The collaborators of the start-up sequence.
struct LaunchParts {
  // Main thread, before the context exists: the OS side of the link opener.
  std::function<std::shared_ptr<SystemOpener>()> makeOpener;
  // Context thread: builds everything the application is made from.
  std::function<Result<std::shared_ptr<const AppState>>()> buildState;
  // Main thread, in the build step: the engine with its event loop.
  std::function<Result<std::unique_ptr<Engine>>()> makeEngine;
  // The context thread's stack size.
  std::size_t contextStack = contextStackBytes;
  // The folder of the running executable, if it can be determined.
  std::function<std::optional<std::filesystem::path>()> executableDir;
  // The per-process command key.
  std::function<Result<std::string>()> makeKey;
};

// Runs start-up to the end of the event loop and returns the process's exit code: 0 after the last
// window closed, 101 after a fatal failure, whose message goes to `diagnostics` (one line; two
// when the context fails: the context thread's reason, then the fixed line).
[[nodiscard]] int runApplication(LaunchParts parts, std::ostream& diagnostics);

// Runs `work` on a new thread named `name` (ASCII) with `stackBytes` of stack and waits for it;
// the error is the system's reason when the thread cannot be made.
[[nodiscard]] Result<void> runOnThreadWithStack(std::size_t stackBytes, const char* name, std::function<void()> work);

// Points the engine at a runtime shipped with the program: sets fixedRuntimeVariable to
// executableDir joined with `fixedRuntimeDir`. Leaves the environment alone when the setting is
// absent or the executable's folder unknown; fails when the variable cannot be set.
[[nodiscard]] Result<void> applyFixedRuntimeDir(const std::optional<std::string>& fixedRuntimeDir,
                                                const std::optional<std::filesystem::path>& executableDir);

// The folder of the running executable, as the system reports it, if known.
[[nodiscard]] std::optional<std::filesystem::path> currentExecutableDir();

}  // namespace tolvara::host
