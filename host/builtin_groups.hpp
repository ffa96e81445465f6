#pragma once
// The framework's built-in command groups: path, event, window and app.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/application.hpp"

namespace tolvara::host {

// The built-in groups in registration order (path, event, window, app); their handlers read
// `app`, which outlives them.
[[nodiscard]] std::vector<Plugin> makeBuiltInGroups(Application& app);

// Reads an environment variable; tests replace it.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The path group's commands over the process's environment and working directory.
[[nodiscard]] Plugin makePathGroup(std::string appId, EnvironmentReader environment);

}  // namespace tolvara::host
