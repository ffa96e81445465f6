/*
 * Asks Windows for the user's folders and returns them as UTF-8 text. A lookup that fails gives no
 * value, so the caller can report the folder as unknown.
 */
#include "host/base_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace tolvara::host {
namespace {

std::string utf8Of(const wchar_t* text, std::size_t length) {
  // The first call only measures. As the length is passed explicitly, the size counts no
  // terminating zero.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::optional<std::string> withoutTrailingSeparator(std::wstring folder) {
  // "C:\" keeps its separator: without it the text would name the drive's current folder.
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty()) return std::nullopt;
  return utf8Of(folder.data(), folder.size());
}

std::optional<std::string> knownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(result) && path != nullptr) folder = withoutTrailingSeparator(path);
  // The shell allocates the text and wants it freed even when the call failed; null is accepted.
  CoTaskMemFree(path);
  return folder;
}

std::optional<std::string> temporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // On success the length leaves out the terminator; a larger value is the size the buffer would
  // need, and the buffer then holds no path.
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return withoutTrailingSeparator(std::wstring(buffer, length));
}

}  // namespace

std::optional<std::string> systemBaseFolder(BaseFolder folder, const EnvironmentReader&) {
  switch (folder) {
    case BaseFolder::home: return knownFolder(FOLDERID_Profile);
    // Both names give the same roaming folder here, as localData and cache share the local one
    // below.
    case BaseFolder::data:
    case BaseFolder::config: return knownFolder(FOLDERID_RoamingAppData);
    case BaseFolder::localData:
    case BaseFolder::cache: return knownFolder(FOLDERID_LocalAppData);
    case BaseFolder::temp: return temporaryFolder();
  }
  return std::nullopt;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace tolvara::host
