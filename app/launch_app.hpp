#pragma once
// The product's start-up: the platform's engine and opener (app/platform.hpp) and the compiled-in
// context.

#include <memory>

#include "app/app_context.hpp"
#include "host/application.hpp"

namespace tolvara {

// The application state made from the context; the asset protocol serves the context's bundle.
[[nodiscard]] std::shared_ptr<const host::AppState> appStateFrom(AppContext context);

// Runs the program and ends the process with its exit code; never returns.
[[noreturn]] void launchApp();

}  // namespace tolvara
