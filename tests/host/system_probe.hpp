#pragma once
// What the tests read back from the system, one source file per platform
// (system_probe_posix.cpp, system_probe_win32.cpp).

#include <cstddef>
#include <optional>
#include <string>

namespace tolvara::testing {

// The calling thread as the system describes it.
struct ThreadFacts {
  std::size_t stackReserve = 0;  // bytes of address space reserved for its stack
  std::string name;              // the name the system keeps for it
  bool mainThread = true;        // the process's first thread
};
[[nodiscard]] ThreadFacts currentThreadFacts();

// The process environment as the system holds it (on Windows, the one child processes and the
// web engine read, not a C runtime's copy). Values are UTF-8.
void setEnvironment(const char* name, const std::string& value);
void unsetEnvironment(const char* name);
[[nodiscard]] std::optional<std::string> environmentValue(const char* name);

// File name suffix of executables ("" or ".exe").
extern const char* const executableSuffix;

}  // namespace tolvara::testing
