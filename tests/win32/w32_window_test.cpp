// Needs real windows: run under Wine with a display (display_test.sh starts Xvfb).
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/win32/w32_drop_target.hpp"
#include "host/win32/w32_missing_runtime.hpp"
#include "host/win32/w32_window.hpp"

namespace tolvara::host::win32 {
namespace {

// OLE for the drop targets; the test thread is the program's main thread here.
class OleEnvironment final : public ::testing::Environment {
public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
  void TearDown() override { OleUninitialize(); }
};
const auto* const ole = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

// A top-level window, and a child window filling it as the engine's do.
struct Windows {
  HWND top = nullptr;
  HWND child = nullptr;
  Windows(int x, int y, int width, int height) {
    top = CreateWindowExW(0, L"STATIC", L"test window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width, height, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
    if (top != nullptr) {
      child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, top, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    }
  }
  ~Windows() {
    if (top != nullptr) DestroyWindow(top);
  }
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
};

// The references held on a COM object besides the caller's own.
ULONG referencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(DropRegistration, RevokesTheTargetOnEveryWindowItWasRegisteredOn) {
  Windows windows(100, 100, 400, 300);
  ASSERT_NE(windows.top, nullptr);
  ASSERT_NE(windows.child, nullptr);
  auto target = ComRef<DropTarget>::adopt(new DropTarget(windows.top, nullptr));
  auto other = ComRef<DropTarget>::adopt(new DropTarget(windows.top, nullptr));
  {
    DropRegistration registration;
    ASSERT_TRUE(registration.install(windows.top, target.get()));
    EXPECT_EQ(registration.windows(), (std::vector<HWND>{windows.top, windows.child}));
    EXPECT_EQ(referencesOf(target.get()), 3u);  // ours and one per registration
    EXPECT_EQ(RegisterDragDrop(windows.child, other.get()), DRAGDROP_E_ALREADYREGISTERED);

    registration.revoke();
    EXPECT_TRUE(registration.windows().empty());
    EXPECT_EQ(referencesOf(target.get()), 1u);
    // Both windows are free for another target again.
    for (HWND window : {windows.top, windows.child}) {
      EXPECT_EQ(RegisterDragDrop(window, other.get()), S_OK);
      EXPECT_EQ(RevokeDragDrop(window), S_OK);
    }
    registration.revoke();  // a second time changes nothing
    EXPECT_EQ(referencesOf(target.get()), 1u);

    // Installed again, it goes with its owner.
    ASSERT_TRUE(registration.install(windows.top, target.get()));
    EXPECT_EQ(referencesOf(target.get()), 3u);
  }
  EXPECT_EQ(referencesOf(target.get()), 1u);
  EXPECT_EQ(RegisterDragDrop(windows.top, other.get()), S_OK);
  EXPECT_EQ(RevokeDragDrop(windows.top), S_OK);
  EXPECT_EQ(referencesOf(other.get()), 1u);
}

// Where the dialog came up; it is closed at once.
RECT shownAt{};
bool shown = false;

HRESULT CALLBACK closeOnceShown(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR) {
  if (notification == TDN_CREATED) {
    shown = GetWindowRect(dialog, &shownAt) != FALSE;
    PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  }
  return S_OK;
}

LONG centre(LONG from, LONG to) { return from + (to - from) / 2; }

TEST(MissingRuntimeDialog, IsCentredOnItsWindowNotOnTheScreen) {
  // Far from the middle of the screen, so the two placements cannot be taken for each other.
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_GE(screenWidth, 1200);
  ASSERT_GE(screenHeight, 900);
  Windows windows(screenWidth - 700, screenHeight - 500, 650, 450);
  ASSERT_NE(windows.top, nullptr);
  RECT owner{};
  ASSERT_TRUE(GetWindowRect(windows.top, &owner));

  const std::wstring text = missingRuntimeDialogText();
  TASKDIALOGCONFIG config = missingRuntimeDialogConfig(windows.top, text);
  config.pfCallback = closeOnceShown;  // the test's own, to see where it went and close it
  int button = 0;
  ASSERT_EQ(TaskDialogIndirect(&config, &button, nullptr, nullptr), S_OK);
  ASSERT_TRUE(shown);
  EXPECT_EQ(button, IDOK);

  const LONG dx = centre(shownAt.left, shownAt.right) - centre(owner.left, owner.right);
  const LONG dy = centre(shownAt.top, shownAt.bottom) - centre(owner.top, owner.bottom);
  EXPECT_LE(std::labs(dx), 8) << "dialog at " << shownAt.left << "," << shownAt.top << " window at " << owner.left
                              << "," << owner.top;
  EXPECT_LE(std::labs(dy), 8) << "dialog at " << shownAt.left << "," << shownAt.top << " window at " << owner.left
                              << "," << owner.top;
}

// Sets the system's light/dark choice for applications in this Wine prefix for one test, and
// puts back what was there.
class SystemTheme {
public:
  SystemTheme() {
    DWORD size = sizeof saved_;
    hadValue_ = RegGetValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &saved_, &size) ==
                ERROR_SUCCESS;
  }
  ~SystemTheme() {
    if (hadValue_) {
      set(saved_ == 0);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    }
  }
  SystemTheme(const SystemTheme&) = delete;
  SystemTheme& operator=(const SystemTheme&) = delete;

  static bool set(bool dark) {
    const DWORD light = dark ? 0 : 1;
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light) ==
           ERROR_SUCCESS;
  }

private:
  static constexpr const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  DWORD saved_ = 1;
  bool hadValue_ = false;
};

// What Windows broadcasts when the user switches between light and dark.
void announceThemeChange(HWND window) {
  SendMessageW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
}

TEST(Win32Window, KeepsAThemeTheSettingsFixAndFollowsTheSystemOtherwise) {
  SystemTheme restore;
  ASSERT_TRUE(SystemTheme::set(false));
  WindowSettings fixedDark;
  fixedDark.theme = Theme::dark;
  fixedDark.focus = false;
  WindowSettings following;
  following.focus = false;
  Win32Window fixed(fixedDark, WebViewServices{}, nullptr);
  Win32Window follows(following, WebViewServices{}, nullptr);
  ASSERT_TRUE(fixed.create(fixedDark, IconImage{}).ok());
  ASSERT_TRUE(follows.create(following, IconImage{}).ok());
  EXPECT_EQ(fixed.state().theme, Theme::dark);
  EXPECT_EQ(follows.state().theme, Theme::light);

  ASSERT_TRUE(SystemTheme::set(true));
  announceThemeChange(fixed.handle());
  announceThemeChange(follows.handle());
  EXPECT_EQ(fixed.state().theme, Theme::dark);
  EXPECT_EQ(follows.state().theme, Theme::dark);

  ASSERT_TRUE(SystemTheme::set(false));
  announceThemeChange(fixed.handle());
  announceThemeChange(follows.handle());
  EXPECT_EQ(fixed.state().theme, Theme::dark);
  EXPECT_EQ(follows.state().theme, Theme::light);
}

}  // namespace
}  // namespace tolvara::host::win32
