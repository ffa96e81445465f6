#pragma once
// Command-channel requests the engine waits on while their command runs: the event arguments and
// the deferral stay here, on the main thread, under a number. The reply closure that travels with
// the call (possibly through a worker task, whose copy may be the last to go) carries only that
// number, so no WebView2 object is ever touched or released off the main thread.

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <map>

#include "host/win32/wv2_com.hpp"

namespace tolvara::host::win32 {

class HeldRequests {
public:
  HeldRequests() = default;
  HeldRequests(const HeldRequests&) = delete;
  HeldRequests& operator=(const HeldRequests&) = delete;
  ~HeldRequests() { releaseAll(); }

  // Main thread: keeps the request's arguments and deferral; returns the number to answer it by.
  // Numbers are never reused, so a stale one cannot answer a later request.
  [[nodiscard]] std::uint64_t hold(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral);

  // Main thread: sets `response` (none: the engine gets no response) on the request `id`,
  // completes its deferral and lets both go. False when no request of that number is held
  // (answered before, or released with the view).
  bool answer(std::uint64_t id, ICoreWebView2WebResourceResponse* response);

  // Main thread: completes every deferral still held, without a response, and lets them go.
  void releaseAll();

  [[nodiscard]] std::size_t size() const { return held_.size(); }

private:
  struct Held {
    ComRef<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComRef<ICoreWebView2Deferral> deferral;
  };
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Held> held_;
};

}  // namespace tolvara::host::win32
