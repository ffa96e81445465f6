/*
 * Pins down the decisions the Win32 host takes around its web view: how a start ended, what a
 * failed engine process calls for, whether a reply still belongs to the loaded document, whether
 * the window is dark, and whether the view shows after a resize. Each decision is called directly
 * with plain values, so no window, message loop or engine has to run. The tests share no state and
 * may run in any order.
 */
#include "host/win32/wv2_lifecycle.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "host/win32/w32_window.hpp"

namespace tolvara::host::win32 {
namespace {

TEST(StartOutcome, AWindowClosedWhileTheEngineStartsIsANormalEnd) {
  struct Case {
    EngineStart start;
    StartOutcome outcome;
    const char* what;
  };
  // Either of the last two flags outranks the HRESULT: with one set, both S_OK and E_ABORT end
  // normally. Only with both clear does the HRESULT decide, S_OK giving attach and E_FAIL giving
  // fail.
  const Case cases[] = {
      {{true, S_OK, false, false}, StartOutcome::attach, "engine up, window open"},
      {{true, E_FAIL, false, false}, StartOutcome::fail, "engine refused"},
      {{true, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false, false}, StartOutcome::fail, "no runtime after all"},
      // Destroying the parent makes the engine's creation fail with E_ABORT before the quit
      // message is even read: still the user's close, not an engine failure.
      {{true, E_ABORT, true, false}, StartOutcome::endNormally, "closed, creation aborted"},
      {{false, S_OK, true, true}, StartOutcome::endNormally, "closed, quit came first"},
      {{true, S_OK, true, false}, StartOutcome::endNormally, "closed just as the engine came up"},
      {{false, S_OK, false, true}, StartOutcome::endNormally, "quit message, window still open"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the text names
  // the row that failed.
  for (const Case& c : cases) EXPECT_EQ(startOutcome(c.start), c.outcome) << c.what;
}

TEST(ProcessFailed, EndsWithTheBrowserReloadsForTheRendererLeavesTheRest) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    ProcessFailedAction action;
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessFailedAction::endProgram},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessFailedAction::reloadPage},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, ProcessFailedAction::ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessFailedAction::ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, ProcessFailedAction::ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, ProcessFailedAction::ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, ProcessFailedAction::ignore},
  };
  for (const Case& c : cases) EXPECT_EQ(processFailedAction(c.kind), c.action) << static_cast<int>(c.kind);
  // The first argument decides whether the exit code is quoted. With false the parentheses go too,
  // so the 0 passed along is not shown as a real code.
  EXPECT_EQ(browserProcessGoneMessage(true, -1073741819),
            "the web engine's browser process ended unexpectedly (exit code -1073741819)");
  EXPECT_EQ(browserProcessGoneMessage(false, 0), "the web engine's browser process ended unexpectedly");
}

TEST(DocumentCounter, SameDocumentNavigationsKeepRepliesNewDocumentsDropThem) {
  DocumentCounter documents;
  // Taken when a call starts and compared when its reply is due; advancing in between makes it
  // stale.
  const std::uint64_t first = documents.current();
  // A fragment or pushState navigation raises no ContentLoading: the call still gets its reply.
  EXPECT_TRUE(documents.isCurrent(first));
  documents.advance();  // a reload or another page
  const std::uint64_t second = documents.current();
  EXPECT_FALSE(documents.isCurrent(first));
  EXPECT_TRUE(documents.isCurrent(second));
  documents.advance();
  EXPECT_FALSE(documents.isCurrent(second));
}

TEST(WindowTheme, AFixedThemeStaysWhateverTheSystemSays) {
  EXPECT_TRUE(windowIsDark(Theme::dark, false));
  EXPECT_TRUE(windowIsDark(Theme::dark, true));
  EXPECT_FALSE(windowIsDark(Theme::light, true));
  EXPECT_FALSE(windowIsDark(Theme::light, false));
  // Without a fixed theme the system's setting, the second argument, decides.
  EXPECT_TRUE(windowIsDark(std::nullopt, true));
  EXPECT_FALSE(windowIsDark(std::nullopt, false));
}

TEST(WebViewVisibility, HiddenWhileMinimisedShownWhenRestoredOrMaximised) {
  // Three answers are possible: hide, show, or nullopt for no change. An optional holding false is
  // not equal to nullopt, so hiding cannot pass for no change.
  EXPECT_EQ(webViewVisibleAfterSize(SIZE_MINIMIZED), std::optional<bool>(false));
  EXPECT_EQ(webViewVisibleAfterSize(SIZE_RESTORED), std::optional<bool>(true));
  EXPECT_EQ(webViewVisibleAfterSize(SIZE_MAXIMIZED), std::optional<bool>(true));
  // Another window was maximised or restored: ours did not change.
  EXPECT_EQ(webViewVisibleAfterSize(SIZE_MAXSHOW), std::nullopt);
  EXPECT_EQ(webViewVisibleAfterSize(SIZE_MAXHIDE), std::nullopt);
}

}  // namespace
}  // namespace tolvara::host::win32
