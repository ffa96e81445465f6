#pragma once
// The web engine's data folder: where the page's local storage (the theme choice) lives.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/engine.hpp"

namespace tolvara::host::win32 {

// Makes `folder` with any missing parents and returns its full path; the error is the file
// system's, naming the folder. A file in the way is an error too.
[[nodiscard]] Result<std::optional<std::wstring>> createFolder(std::wstring folder);

// The window's data directory if it names one, else the local application data folder joined
// with `appId`; made with its parents before any window exists. None when Windows cannot name
// the local application data folder: the engine then picks its own.
[[nodiscard]] Result<std::optional<std::wstring>> webDataFolder(const WindowSettings& settings, std::string_view appId);

}  // namespace tolvara::host::win32
