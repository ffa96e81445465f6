// The two entry points the program finds in WebView2Loader.dll.

#include "standin.hpp"

namespace {

// The driver's address, or "" when no stand-in runtime is set up (then there is no runtime at all).
std::string driverAddress() {
  wchar_t buffer[256];
  const DWORD n = GetEnvironmentVariableW(L"TOLVARA_WEBVIEW2_STANDIN", buffer, 256);
  if (n == 0 || n >= 256) return {};
  return standin::utf8(std::wstring(buffer, n).c_str());
}

// The version the stand-in claims before the driver names its browser: the SDK's own target.
constexpr const char* claimedVersion = "137.0.3296.44";

}  // namespace

extern "C" HRESULT STDAPICALLTYPE StandinGetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* versionInfo) {
  if (versionInfo == nullptr) return E_POINTER;
  *versionInfo = nullptr;
  if (driverAddress().empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return standin::taskString(claimedVersion, versionInfo);
}

extern "C" HRESULT STDAPICALLTYPE StandinCreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::string address = driverAddress();
  if (address.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  try {
    return standin::createEnvironment(address, userDataFolder, options, handler);
  } catch (const std::exception& e) {
    standin::logLine(std::string("CreateCoreWebView2EnvironmentWithOptions failed: ") + e.what());
    return E_FAIL;
  }
}
