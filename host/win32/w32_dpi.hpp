#pragma once
// Display scaling: the process's DPI awareness and logical-to-physical sizes.

#include <windows.h>

namespace tolvara::host::win32 {

// Asks for per-monitor awareness (v2), falling back to per-monitor v1 and then to system
// awareness: Wine 8 refuses v2 with ERROR_INVALID_PARAMETER. Call before any window exists.
void setDpiAwareness();

// A logical length in physical pixels at `dpi` (96 = 100 %), rounded to the nearest pixel.
[[nodiscard]] int physicalPixels(double logical, UINT dpi);

// The outer window size for a client area of `clientWidth` × `clientHeight` physical pixels.
[[nodiscard]] SIZE outerSizeFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi);

// The window's DPI, the system's where the window has none of its own.
[[nodiscard]] UINT dpiOf(HWND window);

}  // namespace tolvara::host::win32
