#pragma once
// The link opener: the link script and the command group "opener" that hands web, mail and
// telephone addresses to the desktop's default handler.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/application.hpp"
#include "host/engine.hpp"

namespace tolvara::host {

// Arguments of open_url.
struct OpenUrlArgs {
  std::string url;
  std::optional<std::string> with;
};

// True when the text begins with one of the link schemes (http, https, mailto, tel, in any case):
// an address for the default handler, never a file path.
[[nodiscard]] bool isLinkAddress(std::string_view url);

// Reads open_url's arguments; the error is the text the page receives.
[[nodiscard]] Result<OpenUrlArgs> readOpenUrlArgs(const Payload& payload);

// True when the URL scope lets the call through: no deny entry covers it and an allow entry does.
[[nodiscard]] bool urlScopeAllows(const std::vector<ScopeEntries>& scopes, const OpenUrlArgs& args);

// The whole of open_url after the permission check: arguments, control characters, scope, then
// the system, which gets the very text that was checked. Blocking; runs on a worker thread.
// Replies JSON null on success.
[[nodiscard]] IpcReply openUrl(const Payload& payload, const std::vector<ScopeEntries>& scopes, SystemOpener& system);

// reveal_item_in_dir: shows the given paths in the file manager. Blocking; worker thread.
[[nodiscard]] IpcReply revealItemInDir(const Payload& payload, SystemOpener& system);

// The plugin "opener" with its link script; the commands run on the worker pool.
[[nodiscard]] Plugin makeLinkOpener(std::shared_ptr<SystemOpener> system);

}  // namespace tolvara::host
