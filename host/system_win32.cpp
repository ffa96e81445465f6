// The system calls of host/system.hpp and host/launch.hpp on Windows.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "base/win32_text.hpp"
#include "host/launch.hpp"
#include "host/system.hpp"

// In kernel32 since Windows 10 1607, but missing from MinGW-w64 10's headers.
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace tolvara::host {
namespace {

std::wstring wideAscii(const char* text) {
  std::wstring out;
  for (const char* c = text; *c != '\0'; ++c) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  return out;
}

struct ThreadWork {
  const char* name;
  std::function<void()> work;
};

DWORD WINAPI threadMain(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  // The name only helps debuggers; a system that refuses it changes nothing else.
  (void)SetThreadDescription(GetCurrentThread(), wideAscii(job->name).c_str());
  job->work();
  return 0;
}

}  // namespace

Result<void> fillRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom failed with status 0x%08lx", static_cast<unsigned long>(status));
      return fail(text);
    }
    filled += chunk;
  }
  return {};
}

Result<void> setEnvironmentPath(const char* name, const std::filesystem::path& value) {
  if (SetEnvironmentVariableW(wideAscii(name).c_str(), value.c_str()) == 0) return fail(osErrorText(GetLastError()));
  return {};
}

Result<void> runOnThreadWithStack(std::size_t stackBytes, const char* name, std::function<void()> work) {
  ThreadWork job{name, std::move(work)};
  // A reservation, like the main thread's: the pages are committed as the stack grows.
  HANDLE thread = CreateThread(nullptr, stackBytes, threadMain, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(osErrorText(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

std::optional<std::filesystem::path> currentExecutableDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    // Cut short: the longest path Windows has is 32,767 characters.
    if (buffer.size() > 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tolvara::host
