/*
 * Loads the WebView2 loader DLL at run time and wraps the two functions it exports. load() must
 * succeed first: it resolves both function pointers, and the other two methods call through them
 * without a check. The executable's folder is looked up only to word the errors; the search itself
 * is left to the system's load flag.
 */
#include "host/win32/wv2_loader.hpp"

#include <vector>

#include "host/win32/w32_text.hpp"

namespace tolvara::host::win32 {
namespace {

template <typename Fn>
Fn entryPoint(HMODULE module, const char* name) {
  // GetProcAddress hands out a generic function pointer; the SDK header gives the real type.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// "WebView2Loader.dll in <folder>", as the installation errors name it.
std::string loaderPlace(const std::optional<std::wstring>& folder) {
  return std::string("WebView2Loader.dll in ") + narrow(folder.value_or(L"the program's folder"));
}

}  // namespace

std::optional<std::wstring> executableFolder() {
  // GetModuleFileNameW returns the full buffer size when it had to cut the path, so only a smaller
  // length means a whole one. The buffer doubles from 260 to 520, 1040 and so on; the last try is
  // 33280, the first size past the limit.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      const std::size_t slash = path.find_last_of(L"\\/");
      if (slash == std::wstring::npos) return std::nullopt;
      return path.substr(0, slash);
    }
    if (buffer.size() >= 32768) return std::nullopt;  // the longest path Windows has
    buffer.resize(buffer.size() * 2);
  }
}

Result<WebView2Loader> WebView2Loader::load() {
  const auto folder = executableFolder();
  WebView2Loader loader;
  loader.module_ = LoadLibraryExW(webView2LoaderName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (loader.module_ == nullptr) {
    // Read at once, before another system call can overwrite it.
    const DWORD error = GetLastError();
    return fail(loaderLoadError(folder, error));
  }
  loader.getVersion_ = entryPoint<GetVersionFn>(loader.module_, "GetAvailableCoreWebView2BrowserVersionString");
  loader.createEnvironment_ = entryPoint<CreateEnvironmentFn>(loader.module_, "CreateCoreWebView2EnvironmentWithOptions");
  if (loader.getVersion_ == nullptr || loader.createEnvironment_ == nullptr) {
    return fail("the installation is broken: " + loaderPlace(folder) + " lacks the WebView2 loader's entry points");
  }
  return loader;
}

std::string loaderLoadError(const std::optional<std::wstring>& folder, DWORD error) {
  // The system's message may name the file it is about ("Bad EXE format for %1."): the DLL's path.
  const std::string dll = folder ? narrow(*folder + L"\\" + webView2LoaderName) : std::string("WebView2Loader.dll");
  return "the installation is broken: cannot load " + loaderPlace(folder) + ": " + osErrorText(error, dll);
}

// The version string is allocated by the loader and freed here after copying, whatever the result.
// A failed call and an empty text both count as no runtime.
std::optional<std::wstring> WebView2Loader::availableBrowserVersion() const {
  LPWSTR version = nullptr;
  const HRESULT hr = getVersion_(nullptr, &version);
  std::wstring text = version != nullptr ? version : L"";
  if (version != nullptr) CoTaskMemFree(version);
  if (FAILED(hr) || text.empty()) return std::nullopt;
  return text;
}

HRESULT WebView2Loader::createEnvironment(const wchar_t* userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  return createEnvironment_(nullptr, userDataFolder, options, handler);
}

}  // namespace tolvara::host::win32
