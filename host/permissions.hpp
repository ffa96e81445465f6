#pragma once
// Which commands the page may send, from which window and origin, with which scope data.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvara::host {

// Where a call came from: the program's own page (local) or any other page (remote, with its URL).
struct Origin {
  bool local = true;
  std::string url;  // the sender's URL; kept for remote origins
  friend bool operator==(const Origin&, const Origin&) = default;
};

// One permission of one command.
struct CommandGrant {
  bool local = true;                         // local origins; otherwise remote ones matching remoteUrlPattern
  std::string remoteUrlPattern;              // glob over the sender's URL, for remote grants
  std::vector<std::string> windowPatterns;   // globs over window labels
  std::vector<std::string> webviewPatterns;  // globs over web view labels
  std::optional<std::uint64_t> scopeId;      // key into PermissionTable::commandScopes
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Scope data read by the command group that receives it.
struct ScopeEntries {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  friend bool operator==(const ScopeEntries&, const ScopeEntries&) = default;
};

// A named permission of a command group.
struct PermissionDef {
  std::string identifier;
  std::vector<std::string> commandsAllowed;
  std::vector<std::string> commandsDenied;
  std::optional<ScopeEntries> scope;
  friend bool operator==(const PermissionDef&, const PermissionDef&) = default;
};

// A named list of permissions.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

// One group's catalogue entry; only read when permissions are resolved by name.
struct PermissionGroup {
  PermissionSet defaultSet;
  std::map<std::string, PermissionDef> permissions;
  std::map<std::string, PermissionSet> sets;
  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

// The compiled-in statement of which commands the page may send; read-only once built.
struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowedCommands;
  std::map<std::string, std::vector<CommandGrant>> deniedCommands;
  std::map<std::uint64_t, ScopeEntries> commandScopes;
  std::map<std::string, ScopeEntries> groupScopes;
  std::map<std::string, PermissionGroup> catalogue;
  friend bool operator==(const PermissionTable&, const PermissionTable&) = default;
};

// The program's grant: the window "main", local origins, the default sets of "core" and "opener".
[[nodiscard]] PermissionTable buildPermissionTable();

// Checks one call. Returns the matching grants of allowedCommands, or nothing when the call is
// refused (a covering denied grant, no entry, or no matching grant). Pure; any thread.
[[nodiscard]] std::optional<std::vector<CommandGrant>> checkCommandAccess(const PermissionTable& table,
                                                                          std::string_view command,
                                                                          std::string_view windowLabel,
                                                                          std::string_view webviewLabel,
                                                                          const Origin& origin);

// The scope entries handed to a group with an allowed call: the grants' command scopes first,
// then the group's own scope.
[[nodiscard]] std::vector<ScopeEntries> scopesForCall(const PermissionTable& table,
                                                      const std::vector<CommandGrant>& grants, std::string_view group);

}  // namespace tolvara::host
