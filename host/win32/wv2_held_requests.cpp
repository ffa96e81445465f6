/*
 * Keeps each unanswered request in a map under its number, from hold() until answer() or
 * releaseAll() takes it out and completes its deferral.
 */
#include "host/win32/wv2_held_requests.hpp"

#include <utility>

namespace tolvara::host::win32 {

std::uint64_t HeldRequests::hold(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral) {
  const std::uint64_t id = next_++;
  held_.emplace(id, Held{ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args),
                         ComRef<ICoreWebView2Deferral>::share(deferral)});
  return id;
}

bool HeldRequests::answer(std::uint64_t id, ICoreWebView2WebResourceResponse* response) {
  const auto found = held_.find(id);
  if (found == held_.end()) return false;
  // The entry leaves the map before Complete() runs, so a second answer for the same id finds
  // nothing and returns false.
  Held held = std::move(found->second);
  held_.erase(found);
  if (response != nullptr && held.args) held.args->put_Response(response);
  if (held.deferral) held.deferral->Complete();
  return true;
}

void HeldRequests::releaseAll() {
  std::map<std::uint64_t, Held> all = std::move(held_);
  // A moved-from map has no guaranteed content, hence the clear.
  held_.clear();
  for (auto& [id, held] : all) {
    if (held.deferral) held.deferral->Complete();
  }
}

}  // namespace tolvara::host::win32
