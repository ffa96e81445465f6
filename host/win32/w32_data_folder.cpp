/*
 * Settles where the web engine keeps its data and makes sure that folder exists. webDataFolder
 * picks the candidate, an explicit setting first, and createFolder does the disk work for both
 * choices. An empty optional is a success without a folder, distinct from an error.
 */
#include "host/win32/w32_data_folder.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <iterator>

#include "host/win32/w32_text.hpp"

namespace tolvara::host::win32 {

Result<std::optional<std::wstring>> createFolder(std::wstring folder) {
  // SHCreateDirectoryExW wants a full path.
  wchar_t full[32768];
  // On success the count leaves out the terminator; for a buffer too small it is the size needed,
  // so 32768 or more means `full` holds no path.
  const DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  if (length == 0 || length >= std::size(full)) {
    return fail("failed to create the web data folder " + narrow(folder) + ": " + osErrorText(GetLastError()));
  }
  folder.assign(full, length);
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    return fail("failed to create the web data folder " + narrow(folder) + ": " + osErrorText(static_cast<DWORD>(made)));
  }
  // "Already exists" may be a file of that name.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // With a file in the way the attribute query itself succeeded and set no error, so the code is
    // supplied here.
    return fail("failed to create the web data folder " + narrow(folder) + ": " +
                osErrorText(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ALREADY_EXISTS));
  }
  return std::optional<std::wstring>(folder);
}

Result<std::optional<std::wstring>> webDataFolder(const WindowSettings& settings, std::string_view appId) {
  if (settings.dataDirectory) {
    auto given = widen(*settings.dataDirectory, "the data directory");
    if (!given) return fail("failed to create the web data folder: " + given.error());
    return createFolder(given.value());
  }
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  std::wstring local = SUCCEEDED(hr) && base != nullptr ? base : L"";
  // `local` already holds its own copy. The shell wants this freed even after a failure, and null
  // is accepted.
  CoTaskMemFree(base);
  if (local.empty()) return std::optional<std::wstring>();
  auto id = widen(appId, "the app id");
  if (!id) return fail("failed to create the web data folder: " + id.error());
  return createFolder(local + L"\\" + id.value());
}

}  // namespace tolvara::host::win32
