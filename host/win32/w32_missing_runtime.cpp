#include "host/win32/w32_missing_runtime.hpp"

#include <shellapi.h>

namespace tolvara::host::win32 {
namespace {

HRESULT CALLBACK onDialogEvent(HWND dialog, UINT notification, WPARAM, LPARAM lParam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // The shell's open action on the link's own text; the dialog stays open.
    ShellExecuteW(dialog, L"open", reinterpret_cast<LPCWSTR>(lParam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect lives only in common controls 6, which the manifest asks for; looked up at
// run time so that a missing one cannot keep the program from starting.
TaskDialogIndirectFn taskDialogIndirect() {
  HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  if (controls == nullptr) controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (controls == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

}  // namespace

std::wstring missingRuntimeDialogText() {
  const std::wstring link = webView2DownloadPage;
  return L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <a href=\"" + link +
         L"\">" + link +
         L"</a>\n\nYou may have it installed on another user account, but it is not available for this one.";
}

TASKDIALOGCONFIG missingRuntimeDialogConfig(HWND owner, const std::wstring& text) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  // Over the window it belongs to, not in the middle of the screen, which may be far from it.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION |
                   (owner != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = text.c_str();
  config.pfCallback = onDialogEvent;
  return config;
}

void showMissingRuntimeDialog(HWND owner) {
  const std::wstring text = missingRuntimeDialogText();
  if (TaskDialogIndirectFn show = taskDialogIndirect()) {
    const TASKDIALOGCONFIG config = missingRuntimeDialogConfig(owner, text);
    if (SUCCEEDED(show(&config, nullptr, nullptr, nullptr))) return;
  }
  // Without common controls 6 the same words still reach the user, the link as plain text.
  const std::wstring plain = L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from " +
                             std::wstring(webView2DownloadPage) +
                             L"\n\nYou may have it installed on another user account, but it is not available for this one.";
  MessageBoxW(owner, plain.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

}  // namespace tolvara::host::win32
