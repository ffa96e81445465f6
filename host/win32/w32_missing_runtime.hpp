#pragma once
// The one dialog of the program: the WebView2 runtime is not installed.

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace tolvara::host::win32 {

// Microsoft's public WebView2 download page, the dialog's link target and text.
inline constexpr const wchar_t* webView2DownloadPage =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section";

// The error start-up ends with after the dialog.
inline constexpr const char* missingRuntimeError = "Could not find the webview runtime, make sure it is installed";

// Shows the task dialog owned by `owner`, centred on it, and returns once it is closed (OK, or
// Escape where the system allows it). The link opens in the default browser while the dialog stays.
void showMissingRuntimeDialog(HWND owner);

// The dialog's text, with its link in the task dialog's markup.
[[nodiscard]] std::wstring missingRuntimeDialogText();

// The task dialog as showMissingRuntimeDialog shows it; `text` must outlive the result.
[[nodiscard]] TASKDIALOGCONFIG missingRuntimeDialogConfig(HWND owner, const std::wstring& text);

}  // namespace tolvara::host::win32
