/*
 * Creates and runs one top-level window whose client area is filled by a web view. create()
 * registers the class, makes the window hidden, then sizes, places and shows it; attachWebView()
 * comes after it, because the view needs the window's handle and the theme found there.
 * windowProc() finds the object through the window's user data and passes messages to
 * handleMessage(), which keeps the view's size, visibility and focus in step. When the system
 * destroys the window, destroyed() clears window_ and informs the owners, so a null window_ means
 * "no window" to the other methods.
 */
#include "host/win32/w32_window.hpp"

#include <dwmapi.h>

#include <utility>
#include <vector>

#include "host/win32/w32_dpi.hpp"
#include "host/win32/w32_text.hpp"

namespace tolvara::host::win32 {
namespace {

constexpr const wchar_t* windowClassName = L"TolvaraWindow";
constexpr WORD iconGroupId = 32512;         // the executable's icon group
constexpr DWORD useImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 on)

HINSTANCE thisModule() { return GetModuleHandleW(nullptr); }

// The static makes registration happen once per process: the first call's `proc` serves every
// window of the class, and a failure is remembered as well. A class that already exists counts as
// success.
bool registerWindowClass(WNDPROC proc) {
  static const bool registered = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.hInstance = thisModule();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Windows takes a system colour index plus one here in place of a real brush handle, so that
    // index 0 is not mistaken for null.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = windowClassName;
    wc.lpfnWndProc = proc;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// A window that can't be resized also loses its maximise box, whatever `maximizable` says. With
// decorations on and `resizable` false, the result is WS_OVERLAPPEDWINDOW without WS_THICKFRAME
// and WS_MAXIMIZEBOX. state() and toggleMaximize() later read these bits back from the live
// window.
DWORD styleFor(const WindowSettings& s) {
  DWORD style = s.decorations ? WS_OVERLAPPEDWINDOW
                              : (WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  if (!s.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
  if (!s.maximizable || !s.resizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!s.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  // WS_CLIPCHILDREN keeps the window's own background painting off the area its child windows
  // cover, which would otherwise flicker on resize.
  return style | WS_CLIPCHILDREN;
}

DWORD exStyleFor(const WindowSettings& s) {
  DWORD exStyle = 0;
  if (s.alwaysOnTop) exStyle |= WS_EX_TOPMOST;
  if (s.skipTaskbar) exStyle |= WS_EX_TOOLWINDOW;
  return exStyle;
}

// The icon from the executable's resources at the size the system wants, or null.
HICON resourceIcon(int size) {
  return static_cast<HICON>(
      LoadImageW(thisModule(), MAKEINTRESOURCEW(iconGroupId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// An icon made from straight-alpha RGBA pixels, for a build without the icon resource.
HICON iconFromPixels(const IconImage& icon) {
  // The copy loop below reads four bytes per pixel without further checks, so a short buffer is
  // refused here: 32 by 32 pixels need 4096 bytes. Multiplying as size_t avoids a 32-bit overflow.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // These masks describe a little-endian 32-bit pixel, so the bytes lie in memory as blue, green,
  // red, alpha.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Red and blue change places: the RGBA bytes 10, 20, 30, 255 are written as 30, 20, 10, 255.
  // Rows of 32-bit pixels need no padding, so one running index covers the whole image.
  for (std::size_t i = 0; i < std::size_t{icon.width} * icon.height; ++i) {
    out[i * 4 + 0] = icon.rgba[i * 4 + 2];
    out[i * 4 + 1] = icon.rgba[i * 4 + 1];
    out[i * 4 + 2] = icon.rgba[i * 4 + 0];
    out[i * 4 + 3] = icon.rgba[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  // CreateIconIndirect copies both bitmaps, so they stay ours and are deleted whether or not it
  // succeeds.
  HICON made = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return made;
}

void setDarkTitleBar(HWND window, bool dark) {
  const BOOL value = dark ? TRUE : FALSE;
  // Refused by systems before Windows 10 20H1 and by Wine; the frame then stays light.
  DwmSetWindowAttribute(window, useImmersiveDarkMode, &value, sizeof value);
}

}  // namespace

bool windowIsDark(std::optional<Theme> fixed, bool systemDark) { return fixed ? *fixed == Theme::dark : systemDark; }

std::optional<bool> webViewVisibleAfterSize(WPARAM sizeKind) {
  switch (sizeKind) {
    case SIZE_MINIMIZED: return false;
    case SIZE_RESTORED:
    case SIZE_MAXIMIZED: return true;
    default: return std::nullopt;  // another window was maximised or restored
  }
}

// `light` starts at 1 and the status is checked too, so a missing or unreadable value means light
// mode.
bool systemPrefersDark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

Win32Window::Win32Window(const WindowSettings& settings, WebViewServices services, std::function<void()> onDestroyed)
    : label_(settings.label),
      services_(std::move(services)),
      onDestroyed_(std::move(onDestroyed)),
      fixedTheme_(settings.theme),
      minWidth_(settings.minWidth),
      minHeight_(settings.minHeight),
      maxWidth_(settings.maxWidth),
      maxHeight_(settings.maxHeight) {}

// The drop registration and the view go first, while the window they belong to still exists.
// Clearing the user data before DestroyWindow makes windowProc() treat WM_DESTROY as a stranger's
// message, so destroyed() does not run and neither callback is called on a half-destroyed object.
Win32Window::~Win32Window() {
  dropRegistration_.revoke();
  view_.reset();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
  // Both fields hold the same handle when the icon was made from pixels, and it must be destroyed
  // just once.
  if (smallIcon_ != nullptr && smallIcon_ != bigIcon_) DestroyIcon(smallIcon_);
}

// Only class registration, the title's conversion and window creation can make this fail. Trouble
// with placement, icons or the dark frame is tolerated and leaves a usable window.
Result<void> Win32Window::create(const WindowSettings& s, const IconImage& icon) {
  if (!registerWindowClass(&Win32Window::windowProc)) return fail("failed to create window");
  auto title = widen(s.title, "the window title");
  if (!title) return fail("failed to create window: " + title.error());
  const DWORD style = styleFor(s);
  const DWORD exStyle = exStyleFor(s);
  // Made hidden at the system's place, then sized for the DPI of the display it landed on.
  window_ = CreateWindowExW(exStyle, windowClassName, title.value().c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, thisModule(), this);
  if (window_ == nullptr) return fail("failed to create window");
  if (!s.closable) EnableMenuItem(GetSystemMenu(window_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  const UINT dpi = dpiOf(window_);
  // The settings give the size of the client area, while SetWindowPos wants the outer size, so the
  // frame for this style and DPI is added.
  const SIZE outer = outerSizeFor(physicalPixels(s.width, dpi), physicalPixels(s.height, dpi), style, exStyle, dpi);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  int x = 0;
  int y = 0;
  if (s.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT& area = monitor.rcWork;
      // Centres in the work area, which leaves out the taskbar. On a second display spanning 1920
      // to 3840, a window 800 wide gets x = 1920 + (1920 - 800) / 2 = 2480.
      x = area.left + (area.right - area.left - outer.cx) / 2;
      y = area.top + (area.bottom - area.top - outer.cy) / 2;
    } else {
      // x and y are still 0 here; without this flag the window would jump to the primary display's
      // corner.
      flags |= SWP_NOMOVE;
    }
  } else if (s.x && s.y) {
    x = physicalPixels(*s.x, dpi);
    y = physicalPixels(*s.y, dpi);
  } else {
    flags |= SWP_NOMOVE;
  }
  SetWindowPos(window_, nullptr, x, y, outer.cx, outer.cy, flags);

  bigIcon_ = resourceIcon(GetSystemMetricsForDpi(SM_CXICON, dpi));
  smallIcon_ = resourceIcon(GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  // Either both sizes come from the resource or neither does. A lone one is released, and the
  // single icon made from pixels then serves for both, or both stay null.
  if (bigIcon_ == nullptr || smallIcon_ == nullptr) {
    if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
    bigIcon_ = smallIcon_ = iconFromPixels(icon);
  }
  if (bigIcon_ != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  }

  // Set before attachWebView(), which hands dark_ to the new view.
  dark_ = windowIsDark(fixedTheme_, systemPrefersDark());
  setDarkTitleBar(window_, dark_);

  if (s.visible) {
    ShowWindow(window_, s.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(window_);
    if (s.focus) {
      SetForegroundWindow(window_);
      SetFocus(window_);
    }
  } else if (s.maximized) {
    // Showing it maximised and hiding it at once gives the hidden window its maximised state.
    ShowWindow(window_, SW_MAXIMIZE);
    ShowWindow(window_, SW_HIDE);
  }
  return {};
}

Result<void> Win32Window::attachWebView(const WebView2Loader& loader, const EnvironmentSetup& environment,
                                        const WindowSettings& settings, const PumpUntil& pumpUntil,
                                        std::function<void(std::string)> onEngineGone) {
  // Messages are handled while the engine starts, and view_ is still null then, which is why the
  // handlers test it. The user may even close the window during this call, so window_ has to be
  // checked again afterwards.
  auto view = Wv2View::create(loader, window_, environment, settings, dark_, services_, pumpUntil,
                              std::move(onEngineGone));
  if (!view) return fail(view.error());
  // Closed by the user while the engine started: the loop is ending normally.
  if (!view.value() || window_ == nullptr) return {};
  view_ = std::move(view.value());
  if (settings.dragDropEnabled) {
    dropTarget_ = ComRef<DropTarget>::adopt(new DropTarget(window_, services_.onDrag));
    dropRegistration_.install(window_, dropTarget_.get());
  }
  if (settings.visible && settings.focus) view_->focus();
  return {};
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // create() passed `this` to CreateWindowExW. window_ is set here already because more messages
    // arrive, and their handlers use it, before that call returns.
    auto* created = reinterpret_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    created->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Null for messages sent before WM_NCCREATE, and again once destroyed() or the destructor has
  // cleared the user data.
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->handleMessage(message, wParam, lParam);
}

LRESULT Win32Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO: limitSize(*reinterpret_cast<MINMAXINFO*>(lParam)); return 0;
    case WM_SIZE:
      if (view_) {
        // For the other size kinds there is no value, and the view's visibility stays as it is.
        if (const auto visible = webViewVisibleAfterSize(wParam)) view_->setVisible(*visible);
        view_->fitTo(window_);
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (view_) view_->parentMoved();
      break;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new display.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      // This resize brings a WM_SIZE in turn, which fits the view to the new client area.
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (view_) view_->focus();
      return 0;
    case WM_SETTINGCHANGE:
      // lParam is either 0 or the name of the changed setting, so it is tested before being
      // compared as a string.
      if (lParam != 0 && lstrcmpW(reinterpret_cast<LPCWSTR>(lParam), L"ImmersiveColorSet") == 0) {
        systemThemeChanged();
      }
      break;
    // The callbacks may release this window, so no member is read after destroyed() returns.
    case WM_DESTROY: destroyed(); return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// Turns the logical client limits into outer sizes on each request, from the current style and
// DPI, so they still hold after a move to another display.
void Win32Window::limitSize(MINMAXINFO& info) const {
  const LONG style = GetWindowLongW(window_, GWL_STYLE);
  const LONG exStyle = GetWindowLongW(window_, GWL_EXSTYLE);
  const UINT dpi = dpiOf(window_);
  const auto outer = [&](double w, double h) {
    return outerSizeFor(physicalPixels(w, dpi), physicalPixels(h, dpi), static_cast<DWORD>(style),
                        static_cast<DWORD>(exStyle), dpi);
  };
  // A missing side is computed as 0 but not written back. With only minWidth_ set to 400,
  // ptMinTrackSize.x changes and y keeps the system's default.
  if (minWidth_ || minHeight_) {
    const SIZE min = outer(minWidth_.value_or(0), minHeight_.value_or(0));
    if (minWidth_) info.ptMinTrackSize.x = min.cx;
    if (minHeight_) info.ptMinTrackSize.y = min.cy;
  }
  if (maxWidth_ || maxHeight_) {
    const SIZE max = outer(maxWidth_.value_or(0), maxHeight_.value_or(0));
    if (maxWidth_) info.ptMaxTrackSize.x = max.cx;
    if (maxHeight_) info.ptMaxTrackSize.y = max.cy;
  }
}

void Win32Window::systemThemeChanged() {
  // A theme the settings fix stays; the frame and the reported theme move together.
  dark_ = windowIsDark(fixedTheme_, systemPrefersDark());
  setDarkTitleBar(window_, dark_);
}

// Does nothing while the window exists.
void Win32Window::reportClosed() {
  if (window_ != nullptr) return;
  if (auto closed = services_.onClosed) closed();
}

void Win32Window::destroyed() {
  // While the windows still exist: revoking needs them, and OLE holds the target until then.
  dropRegistration_.revoke();
  if (view_) view_->close();
  // Later messages, such as WM_NCDESTROY, now go straight to DefWindowProcW instead of reaching an
  // object whose window_ is null.
  if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  window_ = nullptr;
  // A copy: the core may drop its reference to this window from inside the call.
  if (auto closed = services_.onClosed) closed();
  if (onDestroyed_) {
    // Moved into a local, so the callable stays alive even if the call deletes this window.
    auto notify = std::move(onDestroyed_);
    notify();
  }
}

// Without a view, before attachment or when it ended without one, the script is dropped silently.
void Win32Window::evaluateScript(std::string js) {
  if (view_) view_->executeScript(js);
}

// Read afresh from the system on each call, apart from the theme. Once the window is gone, only
// the theme and `visible` are filled in; the rest keeps WindowState's defaults.
WindowState Win32Window::state() const {
  WindowState st;
  st.theme = dark_ ? Theme::dark : Theme::light;
  if (window_ == nullptr) {
    st.visible = false;
    return st;
  }
  const int length = GetWindowTextLengthW(window_);
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  // GetWindowTextLengthW may report more than the real length, so the string is cut to what was
  // copied. "Docs" takes a buffer of 5 with its terminator and ends as 4 characters.
  title.resize(static_cast<std::size_t>(GetWindowTextW(window_, title.data(), length + 1)));
  st.title = narrow(title);
  // 96 DPI is a scale of 1, so 144 DPI gives 1.5.
  st.scaleFactor = dpiOf(window_) / 96.0;
  RECT client{};
  GetClientRect(window_, &client);
  st.innerSize = {client.right - client.left, client.bottom - client.top};
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  st.innerPosition = {origin.x, origin.y};
  RECT outer{};
  GetWindowRect(window_, &outer);
  st.outerPosition = {outer.left, outer.top};
  st.outerSize = {outer.right - outer.left, outer.bottom - outer.top};
  const LONG style = GetWindowLongW(window_, GWL_STYLE);
  const LONG exStyle = GetWindowLongW(window_, GWL_EXSTYLE);
  st.maximized = IsZoomed(window_) != FALSE;
  st.minimized = IsIconic(window_) != FALSE;
  st.focused = GetForegroundWindow() == window_;
  st.visible = IsWindowVisible(window_) != FALSE;
  st.enabled = IsWindowEnabled(window_) != FALSE;
  st.resizable = (style & WS_THICKFRAME) != 0;
  st.maximizable = (style & WS_MAXIMIZEBOX) != 0;
  st.minimizable = (style & WS_MINIMIZEBOX) != 0;
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared; a
  // border alone is not a caption.
  st.decorated = (style & WS_CAPTION) == WS_CAPTION;
  st.alwaysOnTop = (exStyle & WS_EX_TOPMOST) != 0;
  const UINT closeState = GetMenuState(GetSystemMenu(window_, FALSE), SC_CLOSE, MF_BYCOMMAND);
  // GetMenuState returns -1 when the menu has no such item, which counts as closable; create()
  // greys the item for a window that isn't.
  st.closable = closeState == static_cast<UINT>(-1) || (closeState & (MF_GRAYED | MF_DISABLED)) == 0;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
    // Fullscreen is inferred: no caption bits, and an outer rectangle equal to the whole monitor,
    // not just its work area.
    st.fullscreen = (style & WS_CAPTION) == 0 && EqualRect(&outer, &monitor.rcMonitor);
  }
  return st;
}

// Restoring is always allowed, but maximising needs the maximise box, which styleFor() withholds
// from windows that can't be resized.
void Win32Window::toggleMaximize() {
  if (window_ == nullptr) return;
  if (IsZoomed(window_)) {
    ShowWindow(window_, SW_RESTORE);
  } else if ((GetWindowLongW(window_, GWL_STYLE) & WS_MAXIMIZEBOX) != 0) {
    ShowWindow(window_, SW_MAXIMIZE);
  }
}

}  // namespace tolvara::host::win32
