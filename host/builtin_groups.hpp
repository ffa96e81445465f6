#pragma once
// The framework's built-in command groups: path, event, window and app.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "host/base_folders.hpp"

namespace tolvara::host {

// The built-in groups in registration order (path, event, window, app); their handlers read
// `app`, which outlives them.
[[nodiscard]] std::vector<Plugin> makeBuiltInGroups(Application& app);

// The path group's commands over the user's base folders (host/base_folders.hpp, which reads
// `environment` on Linux) and the working directory. Paths are UTF-8 in and out.
[[nodiscard]] Plugin makePathGroup(std::string appId, EnvironmentReader environment);

}  // namespace tolvara::host
