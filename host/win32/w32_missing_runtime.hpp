#pragma once
// The one dialog of the program: the WebView2 runtime is not installed.

#include <windows.h>

namespace tolvara::host::win32 {

// Microsoft's public WebView2 download page, the dialog's link target and text.
inline constexpr const wchar_t* webView2DownloadPage =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section";

// The error start-up ends with after the dialog.
inline constexpr const char* missingRuntimeError = "Could not find the webview runtime, make sure it is installed";

// Shows the task dialog owned by `owner` and returns once it is closed (OK, or Escape where the
// system allows it). The link opens in the default browser while the dialog stays.
void showMissingRuntimeDialog(HWND owner);

}  // namespace tolvara::host::win32
