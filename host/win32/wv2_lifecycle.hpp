#pragma once
// Decisions about the web view's life that need no live engine: how an unfinished engine start
// ends, what a failed engine process means, and which document a message-channel reply is for.

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <string>

namespace tolvara::host::win32 {

// What became of the wait for the engine's environment and controller.
struct EngineStart {
  bool finished = false;    // the engine called back (with success or failure)
  HRESULT result = S_OK;    // its result, when finished
  bool windowGone = false;  // the window was destroyed meanwhile (the user closed it)
  bool loopEnded = false;   // the thread's quit message came while waiting
};

enum class StartOutcome {
  attach,       // the engine is there: put the web view into the window
  endNormally,  // the user closed the window, or the loop was told to quit: no error, exit 0
  fail,         // the engine refused: the start-up failure
};

// A window closed during the start is the user asking to quit; destroying the parent also makes
// the engine fail its creation with E_ABORT, which is no failure of the engine then.
[[nodiscard]] StartOutcome startOutcome(const EngineStart& start);

enum class ProcessFailedAction {
  endProgram,  // the browser process is gone and the web view with it
  reloadPage,  // the page's render process is gone: a reload starts a new one
  ignore,      // the engine recovers by itself, or nothing of the page was lost
};

// The answer to the engine's ProcessFailed event of the given kind.
[[nodiscard]] ProcessFailedAction processFailedAction(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// The fatal message for a browser process that ended: its exit code, when the engine gave one.
[[nodiscard]] std::string browserProcessGoneMessage(bool hasExitCode, int exitCode);

// Counts the web view's documents. A new document (ContentLoading) advances it; same-document
// navigations (a fragment, pushState) change the URL but not the document, whose waiting calls
// still want their replies.
class DocumentCounter {
public:
  // The document now in the view.
  [[nodiscard]] std::uint64_t current() const { return current_; }
  // A new document has begun loading; replies for the ones before it are dropped.
  void advance() { ++current_; }
  // Whether a reply for the document `asked` may still be posted.
  [[nodiscard]] bool isCurrent(std::uint64_t asked) const { return asked == current_; }

private:
  std::uint64_t current_ = 0;
};

}  // namespace tolvara::host::win32
