#include "host/win32/wv2_lifecycle.hpp"

namespace tolvara::host::win32 {

StartOutcome startOutcome(const EngineStart& start) {
  if (start.windowGone || start.loopEnded) return StartOutcome::endNormally;
  if (!start.finished || FAILED(start.result)) return StartOutcome::fail;
  return StartOutcome::attach;
}

ProcessFailedAction processFailedAction(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return ProcessFailedAction::endProgram;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return ProcessFailedAction::reloadPage;
    // Unresponsive is not gone: the engine reports it every few seconds until the page answers
    // again, and a reload would throw away what the user was doing. Frames: the page has none.
    // The GPU, utility and helper processes are restarted by the engine.
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED: return ProcessFailedAction::ignore;
  }
  return ProcessFailedAction::ignore;
}

std::string browserProcessGoneMessage(bool hasExitCode, int exitCode) {
  std::string message = "the web engine's browser process ended unexpectedly";
  if (hasExitCode) message += " (exit code " + std::to_string(exitCode) + ")";
  return message;
}

}  // namespace tolvara::host::win32
