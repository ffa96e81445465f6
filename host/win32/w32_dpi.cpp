/*
 * Sets the process's DPI awareness and converts between logical sizes, client areas and outer
 * window sizes. The awareness has to be settled first, because the DPI that Windows reports to
 * dpiOf depends on it.
 */
#include "host/win32/w32_dpi.hpp"

#include <cmath>

namespace tolvara::host::win32 {
namespace {

// Null when the module or the function is missing. The handle is never freed, so the returned
// pointer stays valid.
template <typename Fn>
Fn lookUp(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

}  // namespace

void setDpiAwareness() {
  using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto setContext = lookUp<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    if (setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
  }
  using SetAwarenessFn = HRESULT(WINAPI*)(int);
  constexpr int perMonitorAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
  if (auto setAwareness = lookUp<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(setAwareness(perMonitorAware))) return;
  }
  SetProcessDPIAware();
}

int physicalPixels(double logical, UINT dpi) {
  if (!std::isfinite(logical) || logical <= 0) return 0;
  const double scaled = logical * dpi / USER_DEFAULT_SCREEN_DPI;
  // 100.5 at 144 dpi scales to 150.75 and gives 151. The cap comes before lround, whose 32-bit
  // result could not hold a huge value.
  return scaled > 1e7 ? 10000000 : static_cast<int>(std::lround(scaled));
}

SIZE outerSizeFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi) {
  RECT rect{0, 0, clientWidth, clientHeight};
  if (!AdjustWindowRectExForDpi(&rect, style, FALSE, exStyle, dpi)) AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  // The frame grows outwards from the client area, so left and top can be negative: -8 and 808
  // make a width of 816.
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

UINT dpiOf(HWND window) {
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  if (dpi != 0) return dpi;
  HDC screen = GetDC(nullptr);
  const int system = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return system > 0 ? static_cast<UINT>(system) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace tolvara::host::win32
