#pragma once
// The user's base folders that the path group resolves names against, and the platform's path
// separators; one source file per platform (base_folders_posix.cpp, base_folders_win32.cpp).

#include <functional>
#include <optional>
#include <string>

namespace tolvara::host {

// Reads an environment variable; tests replace it.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

enum class BaseFolder { home, data, localData, config, cache, temp };

// The folder as UTF-8 text without a trailing separator, or none when the system does not know it.
// Linux: the XDG base-directory rules over `environment`. Windows: the user's known folders and
// temporary folder from the system; the environment is not read.
[[nodiscard]] std::optional<std::string> systemBaseFolder(BaseFolder folder, const EnvironmentReader& environment);

// True for a character that separates path segments: "/", and on Windows also "\".
[[nodiscard]] bool isPathSeparator(char c);

}  // namespace tolvara::host
