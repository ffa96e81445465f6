#include "host/link_opener.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/ascii.hpp"
#include "base/glob.hpp"
#include "base/utf8.hpp"
#include "host/args.hpp"
#include "host/scripts.hpp"

namespace tolvara::host {
namespace {

// One URL scope entry covers a call when its pattern matches the whole address and its program
// rule ("app": absent, a flag or a program name) accepts the call's "with".
bool entryCovers(const nlohmann::json& entry, const OpenUrlArgs& args) {
  if (!entry.is_object()) return false;
  const auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return false;
  if (!globMatch(url->get_ref<const std::string&>(), args.url)) return false;
  const auto app = entry.find("app");
  if (app == entry.end() || app->is_null()) return !args.with.has_value();
  if (app->is_boolean()) return app->get<bool>();
  if (app->is_string()) return args.with.has_value() && *args.with == app->get_ref<const std::string&>();
  return false;
}

// Controls (CR, LF, NUL, ...) have no place in an address or a program name: a glob's "*" would
// let them through, a mail handler would read "\nBcc:" as a header, and a NUL would cut the text
// that the system opens short of the text that was checked.
Result<void> refuseControls(std::string_view what, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char hex[] = "0123456789ABCDEF";
      return fail(std::string(what) + " contains the control character U+00" + hex[byte >> 4] + hex[byte & 0xf] +
                  " at byte " + std::to_string(i));
    }
  }
  return {};
}

}  // namespace

bool isLinkAddress(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = asciiLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Result<OpenUrlArgs> readOpenUrlArgs(const Payload& payload) {
  auto url = requiredString(payload, "open_url", "url");
  if (!url) return fail(url.error());
  auto with = optionalString(payload, "open_url", "with");
  if (!with) return fail(with.error());
  return OpenUrlArgs{std::move(url.value()), std::move(with.value())};
}

bool urlScopeAllows(const std::vector<ScopeEntries>& scopes, const OpenUrlArgs& args) {
  for (const auto& scope : scopes) {
    for (const auto& entry : scope.deny) {
      if (entryCovers(entry, args)) return false;
    }
  }
  for (const auto& scope : scopes) {
    for (const auto& entry : scope.allow) {
      if (entryCovers(entry, args)) return true;
    }
  }
  return false;
}

IpcReply openUrl(const Payload& payload, const std::vector<ScopeEntries>& scopes, SystemOpener& system) {
  auto args = readOpenUrlArgs(payload);
  if (!args) return IpcReply::failure(args.error());
  const OpenUrlArgs& call = args.value();
  if (auto clean = refuseControls("url", call.url); !clean) return IpcReply::failure(clean.error());
  if (call.with) {
    if (auto clean = refuseControls("with", *call.with); !clean) return IpcReply::failure(clean.error());
  }
  if (!urlScopeAllows(scopes, call)) {
    std::string message = "Not allowed to open url " + call.url;
    if (call.with) message += " with " + *call.with;
    return IpcReply::failure(message);
  }
  Result<void> opened;
  if (!call.with || *call.with == "inAppBrowser") {
    std::error_code error;
    // A web, mail or telephone address is never a folder, whatever the working folder holds
    // (a folder named "https:" with "example.org" in it, say).
    if (!isLinkAddress(call.url) && std::filesystem::is_directory(pathFromUtf8(call.url), error)) {
      // A folder: show it in the file manager first, open it as a folder only if that fails.
      opened = system.showItems({call.url});
      if (!opened) opened = system.openFolder(call.url);
    } else {
      opened = system.openWithDefaultHandler(call.url);
    }
  } else {
    opened = system.openWith(*call.with, call.url);
  }
  if (!opened) return IpcReply::failure(opened.error());
  return IpcReply::success(nullptr);
}

IpcReply revealItemInDir(const Payload& payload, SystemOpener& system) {
  auto paths = requiredStringList(payload, "reveal_item_in_dir", "paths");
  if (!paths) return IpcReply::failure(paths.error());
  if (paths.value().empty()) return IpcReply::failure("paths must not be empty");
  // Before anything reads them as paths: a NUL would cut the file name off and show its folder
  // instead, and the file manager has no use for line breaks or terminal escapes.
  for (std::size_t i = 0; i < paths.value().size(); ++i) {
    const std::string what = "paths[" + std::to_string(i) + "]";
    if (auto clean = refuseControls(what, paths.value()[i]); !clean) return IpcReply::failure(clean.error());
  }
  for (const auto& path : paths.value()) {
    if (!pathFromUtf8(path).is_absolute()) return IpcReply::failure("path `" + path + "` is not absolute");
  }
  if (system.showItems(paths.value())) return IpcReply::success(nullptr);
  // No file manager to ask: open each distinct folder instead, in the order first named.
  std::vector<std::string> folders;
  for (const auto& path : paths.value()) {
    std::string folder = utf8FromPath(pathFromUtf8(path).parent_path());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const auto& folder : folders) {
    auto opened = system.openFolder(folder);
    if (!opened) return IpcReply::failure(opened.error());
  }
  return IpcReply::success(nullptr);
}

Plugin makeLinkOpener(std::shared_ptr<SystemOpener> system) {
  Plugin plugin{"opener", std::string(scripts::link), nullptr};
  plugin.handler = [system](Invocation& call) {
    if (call.command == "open_url") {
      call.replyLater(
          [system, payload = call.payload, scopes = call.scopes] { return openUrl(payload, scopes, *system); });
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      call.replyLater([system, payload = call.payload] { return revealItemInDir(payload, *system); });
      return true;
    }
    return false;
  };
  return plugin;
}

}  // namespace tolvara::host
