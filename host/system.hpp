#pragma once
// The few system calls whose form differs between platforms. Each platform has one source file
// that defines them (system_posix.cpp, system_win32.cpp), chosen by the build; the thread and the
// executable's folder of host/launch.hpp are defined there too.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"

namespace tolvara::host {

// Any thread. Fills `out` from the system's random source; the error is the system's reason.
[[nodiscard]] Result<void> fillRandomBytes(std::span<std::uint8_t> out);

// Main thread, before other threads read the environment. Sets the variable for this process and
// the processes it starts; the value keeps every character of the path. The error is the system's
// reason.
[[nodiscard]] Result<void> setEnvironmentPath(const char* name, const std::filesystem::path& value);

}  // namespace tolvara::host
