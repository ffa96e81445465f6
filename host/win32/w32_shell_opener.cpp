// Opening links and revealing files through the Windows shell: ShellExecuteExW with the handler's
// default action, and the shell's folder view with the items selected.

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

#include "host/win32/w32_engine.hpp"
#include "host/win32/w32_text.hpp"

namespace tolvara::host {
namespace {

// COM on this worker thread for the length of one call, as the shell asks.
class ComScope {
public:
  ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

private:
  bool initialised_;
};

// The wide text for the system; NUL or invalid UTF-8 would make it name something else.
Result<std::wstring> systemText(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos) return fail(std::string(what) + " contains a NUL byte");
  return widen(text, what);
}

// The Win32 error ShellExecuteExW's older result code stands for.
DWORD errorFromInstApp(HINSTANCE instApp) {
  switch (static_cast<int>(reinterpret_cast<INT_PTR>(instApp))) {
    case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    default: return ERROR_SUCCESS;
  }
}

// ShellExecuteExW's failure as "message (os error N)". Wine leaves the last error at 0 for some
// failures (a "tel:" address with no handler): the result code it sets then is used instead, and
// where that says nothing either, "no application is associated" is what happened.
std::string shellFailure(DWORD lastError, HINSTANCE instApp, const std::wstring& file) {
  DWORD code = lastError;
  if (code == ERROR_SUCCESS) code = errorFromInstApp(instApp);
  if (code == ERROR_SUCCESS) code = ERROR_NO_ASSOCIATION;
  return osErrorText(code, narrow(file));
}

Result<void> shellExecute(const wchar_t* verb, const std::wstring& file, const std::wstring* parameters,
                          const wchar_t* folderClass) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = folderClass != nullptr ? SEE_MASK_CLASSNAME : 0;  // the class counts only with its flag
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters != nullptr ? parameters->c_str() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  info.lpClass = folderClass;
  SetLastError(ERROR_SUCCESS);
  if (!ShellExecuteExW(&info)) return fail(shellFailure(GetLastError(), info.hInstApp, file));
  return {};
}

std::wstring parentOf(const std::wstring& path) {
  std::wstring trimmed = path;
  while (trimmed.size() > 3 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : trimmed.substr(0, slash == 2 ? 3 : slash);
}

class ShellOpener final : public SystemOpener {
public:
  Result<void> openWithDefaultHandler(const std::string& url) override {
    // The handler's command line gets the address through "%1": in its URL form, a quote or a
    // blank in it can neither end the argument nor add another.
    auto target = win32::shellOpenTarget(url);
    if (!target) return fail(target.error());
    auto file = systemText(target.value(), "the address");
    if (!file) return fail(file.error());
    return shellExecute(nullptr, file.value(), nullptr, nullptr);
  }

  Result<void> openFolder(const std::string& path) override {
    auto file = systemText(path, "the folder path");
    if (!file) return fail(file.error());
    return shellExecute(L"explore", file.value(), nullptr, L"folder");
  }

  Result<void> openWith(const std::string& program, const std::string& url) override {
    if (program.empty()) return fail("no program given to open " + url + " with");
    auto file = systemText(program, "the program name");
    if (!file) return fail(file.error());
    auto argument = systemText(url, "the address");
    if (!argument) return fail(argument.error());
    const std::wstring parameters = win32::commandLineArgument(argument.value());
    return shellExecute(nullptr, file.value(), &parameters, nullptr);
  }

  // Items grouped by folder, each folder opened once with its items selected.
  Result<void> showItems(const std::vector<std::string>& paths) override {
    if (paths.empty()) return fail("no items to show");
    std::map<std::wstring, std::vector<std::wstring>> byFolder;
    std::vector<std::wstring> order;
    for (const std::string& path : paths) {
      auto item = systemText(path, "the item path");
      if (!item) return fail(item.error());
      std::wstring folder = parentOf(item.value());
      if (folder.empty()) return fail("cannot show " + path + ": it has no folder");
      if (byFolder.find(folder) == byFolder.end()) order.push_back(folder);
      byFolder[folder].push_back(item.value());
    }
    ComScope com;
    for (const std::wstring& folder : order) {
      if (auto shown = showInFolder(folder, byFolder[folder]); !shown) return shown;
    }
    return {};
  }

private:
  static Result<void> showInFolder(const std::wstring& folder, const std::vector<std::wstring>& items) {
    PIDLIST_ABSOLUTE folderId = ILCreateFromPathW(folder.c_str());
    if (folderId == nullptr) return fail("cannot show " + narrow(folder) + ": " + osErrorText(ERROR_PATH_NOT_FOUND));
    std::vector<PIDLIST_ABSOLUTE> itemIds;
    std::vector<PCUITEMID_CHILD> children;
    Result<void> outcome;
    for (const std::wstring& item : items) {
      PIDLIST_ABSOLUTE id = ILCreateFromPathW(item.c_str());
      if (id == nullptr) {
        outcome = fail("cannot show " + narrow(item) + ": " + osErrorText(ERROR_FILE_NOT_FOUND));
        break;
      }
      itemIds.push_back(id);
      children.push_back(ILFindLastID(id));
    }
    if (outcome) {
      const HRESULT hr = SHOpenFolderAndSelectItems(folderId, static_cast<UINT>(children.size()), children.data(), 0);
      if (FAILED(hr)) {
        const DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
        outcome = fail(HRESULT_FACILITY(hr) == FACILITY_WIN32
                           ? osErrorText(code)
                           : hresultMessage(hr) + " (os error " + std::to_string(code) + ")");
      }
    }
    for (PIDLIST_ABSOLUTE id : itemIds) ILFree(id);
    ILFree(folderId);
    return outcome;
  }
};

}  // namespace

std::shared_ptr<SystemOpener> makeShellOpener() { return std::make_shared<ShellOpener>(); }

}  // namespace tolvara::host
