#pragma once
// Opening a file by its path with every character of the name kept (on Windows the narrow
// fopen would go through the code page). One source file per platform.

#include <cstdio>
#include <filesystem>

namespace tolvara::packer {

// fopen(path, "rb"): null with errno set when the file cannot be opened.
[[nodiscard]] std::FILE* openForReading(const std::filesystem::path& path);

}  // namespace tolvara::packer
