#pragma once
// WebView2Loader.dll, loaded at run time from the executable's own folder and nowhere else (the
// static loader is MSVC-only). The loader finds the installed engine runtime.

#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <string>

#include "base/result.hpp"

namespace tolvara::host::win32 {

inline constexpr const wchar_t* webView2LoaderName = L"WebView2Loader.dll";

class WebView2Loader {
public:
  // Loads the DLL beside the executable and finds its two entry points. A missing DLL or entry
  // point means a broken installation; the error names the DLL and the folder it was looked for in.
  [[nodiscard]] static Result<WebView2Loader> load();

  // The version text of the engine runtime the loader would use; nullopt when it finds none (under
  // Wine, and on Windows without the runtime, the loader answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
  [[nodiscard]] std::optional<std::wstring> availableBrowserVersion() const;

  // CreateCoreWebView2EnvironmentWithOptions with no browser folder of our own.
  [[nodiscard]] HRESULT createEnvironment(const wchar_t* userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
  using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  HMODULE module_ = nullptr;  // kept loaded for the life of the process
  GetVersionFn getVersion_ = nullptr;
  CreateEnvironmentFn createEnvironment_ = nullptr;
};

// Why WebView2Loader.dll in `folder` (none: unknown) did not load, with the system's reason for
// `error` filled in with the DLL's path.
[[nodiscard]] std::string loaderLoadError(const std::optional<std::wstring>& folder, DWORD error);

// The folder of the running executable (GetModuleFileNameW), without the trailing separator.
[[nodiscard]] std::optional<std::wstring> executableFolder();

}  // namespace tolvara::host::win32
