/*
 * Answers the tests' questions about threads and environment through the Win32 API. Its wide calls
 * take UTF-16 while the shared interface speaks UTF-8, so names and values pass through wide() on
 * the way in and utf8() on the way out.
 */
#include "system_probe.hpp"

#include <windows.h>

#include <string>

// In kernel32 since Windows 10 1607, but missing from MinGW-w64 10's headers.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);

namespace tolvara::testing {
namespace {

// Static initialisation runs on the process's first thread.
const DWORD mainThreadId = GetCurrentThreadId();

std::wstring wide(const std::string& text) {
  // Called twice: first to get the length, then to fill the buffer. Lengths are passed explicitly,
  // so no terminating null is counted; empty text gives size 0 and an empty result.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

const char* const executableSuffix = ".exe";

ThreadFacts currentThreadFacts() {
  ThreadFacts facts;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  facts.stackReserve = static_cast<std::size_t>(high - low);
  PWSTR name = nullptr;
  if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &name)) && name != nullptr) {
    facts.name = utf8(name);
    // The system allocates the description and the caller must release it with LocalFree.
    LocalFree(name);
  }
  facts.mainThread = GetCurrentThreadId() == mainThreadId;
  return facts;
}

void setEnvironment(const char* name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

// A null value removes the variable, whereas an empty string would set it.
void unsetEnvironment(const char* name) { SetEnvironmentVariableW(wide(name).c_str(), nullptr); }

std::optional<std::string> environmentValue(const char* name) {
  const std::wstring key = wide(name);
  const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  // This size includes the terminating null, so a set but empty variable gives 1, and 0 means
  // there is none.
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), size);
  // The second call returns the length without the null: "abc" gives size 4, then length 3.
  value.resize(length);
  return utf8(value);
}

}  // namespace tolvara::testing
