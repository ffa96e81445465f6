/*
 * Builds the table of commands the page may send and answers two questions about a call: whether
 * it may run, and which scope data goes with it. buildPermissionTable fills allowedCommands and
 * groupScopes, which the lookups read, and a catalogue of named permissions, which they do not.
 * checkCommandAccess comes first, and the grants it returns are the input to scopesForCall. The
 * lookups take the table as const and keep no state between calls.
 */
#include "host/permissions.hpp"

#include <algorithm>
#include <utility>

#include "base/glob.hpp"

namespace tolvara::host {
namespace {

// Ties a group's bare name to its command names; buildPermissionTable derives both the access keys
// and the catalogue names from them, so a command added here becomes callable from the window
// "main".
struct GroupCommands {
  const char* group;
  std::vector<std::string> commands;
};

// The built-in groups and the commands their default sets allow.
const std::vector<GroupCommands>& builtInDefaults() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<GroupCommands> groups = {
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return groups;
}

std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// The name is hyphenated but the command is not: "set_icon" gives "allow-set-icon", while
// commandsAllowed keeps "set_icon".
PermissionDef allowPermission(const std::string& command) {
  return PermissionDef{"allow-" + hyphenated(command), {command}, {}, std::nullopt};
}

PermissionDef denyPermission(const std::string& command) {
  return PermissionDef{"deny-" + hyphenated(command), {}, {command}, std::nullopt};
}

// The entries carry no "app" rule, and entryCovers in the link opener then accepts a call only
// when it names no program: "tel:123" alone passes, but the same address with a "with" argument is
// refused.
ScopeEntries openerUrlScope() {
  ScopeEntries scope;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    scope.allow.push_back(nlohmann::json{{"url", pattern}});
  }
  return scope;
}

bool anyMatch(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return globMatch(pattern, label); });
}

bool grantCovers(const CommandGrant& grant, std::string_view windowLabel, std::string_view webviewLabel,
                 const Origin& origin) {
  // One fitting label is enough, and an empty pattern list fits nothing: a grant with only the
  // window pattern "main" covers a web view of another label as long as its window is "main".
  const bool labelFits = anyMatch(grant.webviewPatterns, webviewLabel) || anyMatch(grant.windowPatterns, windowLabel);
  if (!labelFits) return false;
  // A local grant never covers a remote page, and a remote grant never covers the local one, even
  // if its URL pattern would match.
  if (grant.local) return origin.local;
  return !origin.local && globMatch(grant.remoteUrlPattern, origin.url);
}

}  // namespace

PermissionTable buildPermissionTable() {
  PermissionTable table;
  // In field order: local origin, no remote pattern, window "main", no web view patterns, no scope
  // id. Without an id, scopesForCall adds no command scope for these grants.
  const CommandGrant mainWindowLocal{true, {}, {"main"}, {}, std::nullopt};

  PermissionGroup core;
  core.defaultSet.identifier = "default";
  for (const char* name : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    core.defaultSet.permissions.push_back(std::string("core:") + name + ":default");
  }
  table.catalogue.emplace("core", core);

  for (const auto& [group, commands] : builtInDefaults()) {
    PermissionGroup entry;
    entry.defaultSet.identifier = "default";
    for (const auto& command : commands) {
      const PermissionDef allow = allowPermission(command);
      entry.defaultSet.permissions.push_back(allow.identifier);
      entry.permissions.emplace(allow.identifier, allow);
      // Deny permissions go into the catalogue alone; deniedCommands stays empty in this table, so
      // they refuse nothing by themselves.
      const PermissionDef deny = denyPermission(command);
      entry.permissions.emplace(deny.identifier, deny);
      // The key has the form checkCommandAccess looks up, for example "plugin:window|title".
      table.allowedCommands[std::string("plugin:") + group + "|" + command] = {mainWindowLocal};
    }
    table.catalogue.emplace(std::string("core:") + group, std::move(entry));
  }

  PermissionGroup opener;
  opener.defaultSet = {"default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}};
  // open_path gets catalogue names but no entry in allowedCommands, so a call to it finds no key
  // and is refused.
  for (const char* command : {"open_url", "reveal_item_in_dir", "open_path"}) {
    const PermissionDef allow = allowPermission(command);
    opener.permissions.emplace(allow.identifier, allow);
    const PermissionDef deny = denyPermission(command);
    opener.permissions.emplace(deny.identifier, deny);
  }
  opener.permissions.emplace("allow-default-urls", PermissionDef{"allow-default-urls", {}, {}, openerUrlScope()});
  table.catalogue.emplace("opener", std::move(opener));
  table.allowedCommands["plugin:opener|open_url"] = {mainWindowLocal};
  table.allowedCommands["plugin:opener|reveal_item_in_dir"] = {mainWindowLocal};

  // This copy is the one scopesForCall reads; the one under "allow-default-urls" is catalogue
  // data. A change made in openerUrlScope reaches both.
  table.groupScopes.emplace("opener", openerUrlScope());
  return table;
}

std::optional<std::vector<CommandGrant>> checkCommandAccess(const PermissionTable& table, std::string_view command,
                                                            std::string_view windowLabel, std::string_view webviewLabel,
                                                            const Origin& origin) {
  const std::string key(command);
  // Denials are looked at first, so one covering denied grant refuses the call whatever the
  // allowed grants say.
  if (const auto denied = table.deniedCommands.find(key); denied != table.deniedCommands.end()) {
    for (const auto& grant : denied->second) {
      if (grantCovers(grant, windowLabel, webviewLabel, origin)) return std::nullopt;
    }
  }
  const auto allowed = table.allowedCommands.find(key);
  if (allowed == table.allowedCommands.end()) return std::nullopt;
  std::vector<CommandGrant> matching;
  for (const auto& grant : allowed->second) {
    if (grantCovers(grant, windowLabel, webviewLabel, origin)) matching.push_back(grant);
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

std::vector<ScopeEntries> scopesForCall(const PermissionTable& table, const std::vector<CommandGrant>& grants,
                                        std::string_view group) {
  std::vector<ScopeEntries> scopes;
  for (const auto& grant : grants) {
    // A grant without a scope id, or with an id that commandScopes lacks, adds nothing and does
    // not fail the call.
    if (!grant.scopeId) continue;
    if (const auto found = table.commandScopes.find(*grant.scopeId); found != table.commandScopes.end()) {
      scopes.push_back(found->second);
    }
  }
  // With the table from buildPermissionTable, "opener" yields one element here, and a group such
  // as "window" yields an empty list.
  if (const auto found = table.groupScopes.find(std::string(group)); found != table.groupScopes.end()) {
    scopes.push_back(found->second);
  }
  return scopes;
}

}  // namespace tolvara::host
