/*
 * Checks the table that buildPermissionTable() returns and the decisions checkCommandAccess()
 * takes from such tables. The first two tests compare the built table with literal names and
 * counts, then resolve its catalogue by name and require the same commands. The last two put calls
 * to the check, first against the built table, then against one filled by hand with what the built
 * one lacks: a denial, remote grants and a scope tied to a single grant. Each test builds its own
 * table; they share just the two constant origins.
 */
#include <gtest/gtest.h>

#include <set>

#include "host/permissions.hpp"

namespace tolvara::host {
namespace {

const Origin local{true, "tolvara://localhost"};
const Origin remote{false, "https://example.org/page"};

TEST(PermissionTable, GrantsEveryDefaultCommandOnceToTheMainWindowFromLocalOrigins) {
  const PermissionTable table = buildPermissionTable();
  // Equals the sum of the per-group counts expected below (8+4+5+22+2+8+1+12+4+28 = 94), so adding
  // or removing a default command means changing both.
  ASSERT_EQ(table.allowedCommands.size(), 94u);
  std::map<std::string, std::size_t> perGroup;
  for (const auto& [command, grants] : table.allowedCommands) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    const auto bar = command.find('|');
    ASSERT_NE(bar, std::string::npos) << command;
    // "plugin:" is 7 characters long, so for "plugin:opener|open_url" the bar is at 13 and
    // substr(7, 6) gives "opener".
    ++perGroup[command.substr(7, bar - 7)];
    // ASSERT rather than EXPECT: it ends the test before grants[0] could read an empty list.
    ASSERT_EQ(grants.size(), 1u) << command;
    // The whole grant is compared: local origin, no URL pattern, window pattern "main", no web
    // view patterns and no scope id.
    EXPECT_EQ(grants[0], (CommandGrant{true, "", {"main"}, {}, std::nullopt})) << command;
  }
  const std::map<std::string, std::size_t> expected = {{"app", 8},     {"event", 4},  {"image", 5},     {"menu", 22},
                                                       {"opener", 2},  {"path", 8},   {"resources", 1}, {"tray", 12},
                                                       {"webview", 4}, {"window", 28}};
  EXPECT_EQ(perGroup, expected);
  EXPECT_TRUE(table.deniedCommands.empty());
  EXPECT_TRUE(table.commandScopes.empty());

  ASSERT_EQ(table.groupScopes.size(), 1u);
  const ScopeEntries& opener = table.groupScopes.at("opener");
  const std::vector<nlohmann::json> urls = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  // Vectors compare element by element, so the order of the URL entries counts as well as their
  // content.
  EXPECT_EQ(opener.allow, urls);
  EXPECT_TRUE(opener.deny.empty());

  std::set<std::string> groups;
  // Gathering the names in a set makes a missing group and an unexpected one both fail the
  // comparison.
  for (const auto& [name, group] : table.catalogue) groups.insert(name);
  EXPECT_EQ(groups, (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                           "core:resources", "core:tray", "core:webview", "core:window", "opener"}));
  EXPECT_EQ(table.catalogue.at("opener").defaultSet.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(table.catalogue.at("core").defaultSet.permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // The core group holds nothing itself; its default set just names the default sets of the other
  // core groups.
  EXPECT_TRUE(table.catalogue.at("core").permissions.empty());
  EXPECT_TRUE(table.catalogue.at("core").sets.empty());
  EXPECT_EQ(table.catalogue.at("opener").permissions.at("allow-open-url").commandsAllowed,
            std::vector<std::string>{"open_url"});
  // The permission that carries the URLs must hold the same entries as the resolved group scope
  // checked above.
  EXPECT_EQ(table.catalogue.at("opener").permissions.at("allow-default-urls").scope, opener);
  std::set<std::string> openerPermissions;
  for (const auto& [name, permission] : table.catalogue.at("opener").permissions) {
    // The map key repeats the permission's own identifier, and the two must not drift apart.
    EXPECT_EQ(name, permission.identifier);
    openerPermissions.insert(name);
  }
  EXPECT_EQ(openerPermissions,
            (std::set<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
                                   "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"}));
  EXPECT_EQ(table.catalogue.at("opener").permissions.at("deny-open-path").commandsDenied,
            std::vector<std::string>{"open_path"});
}

TEST(PermissionTable, CatalogueDefaultSetsAllowExactlyTheGrantedCommands) {
  // Resolving the grant by name (core's default set, then each group's, then opener's) must give
  // the same commands as the table the check reads.
  const PermissionTable table = buildPermissionTable();
  std::set<std::string> resolved;
  // Returns void because ASSERT_NE needs that. A failed one leaves the lambda, not the test, so
  // the remaining groups are still resolved.
  const auto addSet = [&](const std::string& groupName, const std::string& group) {
    const PermissionGroup& entry = table.catalogue.at(groupName);
    for (const auto& name : entry.defaultSet.permissions) {
      const auto found = entry.permissions.find(name);
      ASSERT_NE(found, entry.permissions.end()) << groupName << " default set names unknown " << name;
      // Only allowed commands are collected here, so a denial inside a default set would otherwise
      // go unnoticed.
      EXPECT_TRUE(found->second.commandsDenied.empty()) << name;
      for (const auto& command : found->second.commandsAllowed) resolved.insert("plugin:" + group + "|" + command);
    }
  };
  for (const auto& setName : table.catalogue.at("core").defaultSet.permissions) {
    ASSERT_TRUE(setName.starts_with("core:") && setName.ends_with(":default")) << setName;
    // "core:path:default" loses the 8 characters of ":default" and becomes the catalogue key
    // "core:path"; substr(5) then drops "core:" to leave "path", the name used in commands.
    const std::string groupName = setName.substr(0, setName.size() - std::string(":default").size());
    addSet(groupName, groupName.substr(5));
  }
  // This group has no "core:" prefix, so its catalogue key and its name in commands are the same.
  addSet("opener", "opener");
  std::set<std::string> granted;
  for (const auto& [command, grants] : table.allowedCommands) granted.insert(command);
  // Equality works both ways: a granted command that no default set names fails, and so does a
  // named one that is not granted.
  EXPECT_EQ(resolved, granted);
}

TEST(CheckCommandAccess, DecidesTheCallsOfTheProgramsGrant) {
  const PermissionTable table = buildPermissionTable();
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    Origin origin;
    bool allowed;
  };
  // The refused rows each differ from an allowed call in one respect. open_path is in the
  // catalogue but not in the default set, "mainx" shows that a pattern without a star must match
  // the whole label, and "Main", "Opener" and the trailing space show that names are compared
  // exactly.
  const Case cases[] = {
      {"plugin:opener|open_url", "main", "main", local, true},
      {"plugin:opener|reveal_item_in_dir", "main", "main", local, true},
      {"plugin:window|internal_toggle_maximize", "main", "main", local, true},
      {"plugin:app|version", "main", "main", local, true},
      {"plugin:opener|open_path", "main", "main", local, false},
      {"plugin:window|start_dragging", "main", "main", local, false},
      {"plugin:window|set_title", "main", "main", local, false},
      {"plugin:nosuchgroup|anything", "main", "main", local, false},
      {"greet", "main", "main", local, false},
      {"plugin:opener|open_url", "main", "main", remote, false},
      {"plugin:app|version", "main", "main", remote, false},
      {"plugin:opener|open_url", "other", "other", local, false},
      {"plugin:opener|open_url", "mainx", "mainx", local, false},
      {"plugin:opener|open_url", "Main", "Main", local, false},
      {"plugin:opener|open_url", "main", "other", local, true},   // the window pattern covers it
      {"plugin:opener|open_url", "other", "main", local, false},  // no web view patterns in the grant
      {"plugin:opener|open_url ", "main", "main", local, false},
      {"plugin:Opener|open_url", "main", "main", local, false},
  };
  for (const auto& c : cases) {
    const auto grants = checkCommandAccess(table, c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(grants.has_value(), c.allowed)
        << c.command << " from " << c.window << "/" << c.webview << " " << (c.origin.local ? "local" : "remote");
    // An allowed call returns the grants that cover it, and the built table has one per command.
    if (grants) {
      EXPECT_EQ(grants->size(), 1u) << c.command;
    }
  }
}

TEST(CheckCommandAccess, DeniedGrantsWinAndRemoteGrantsMatchTheirUrlPattern) {
  PermissionTable table;
  // The 7 is the key under which commandScopes holds this grant's own scope below.
  const CommandGrant remoteGrant{false, "https://docs.example.org/*", {"main"}, {}, 7};
  // "ma*" covers both "main" and "mango", which the calls below rely on.
  const CommandGrant localGrant{true, "", {"ma*"}, {}, std::nullopt};
  table.allowedCommands["plugin:x|run"] = {remoteGrant, localGrant};
  // Names no window, only the web view "blocked", so it leaves calls from other web views alone.
  table.deniedCommands["plugin:x|run"] = {CommandGrant{true, "", {}, {"blocked"}, std::nullopt}};
  table.commandScopes[7] = ScopeEntries{{nlohmann::json("grant scope")}, {}};
  table.groupScopes["x"] = ScopeEntries{{nlohmann::json("group scope")}, {}};

  const auto fromDocs = checkCommandAccess(table, "plugin:x|run", "main", "main",
                                           Origin{false, "https://docs.example.org/guide"});
  ASSERT_TRUE(fromDocs.has_value());
  // The local grant covers window "main" too, but is left out because the call comes from a remote
  // page.
  EXPECT_EQ(*fromDocs, std::vector<CommandGrant>{remoteGrant});
  // The grant's own scope comes first, found through its id 7, followed by the scope of group "x".
  const auto scopes = scopesForCall(table, *fromDocs, "x");
  ASSERT_EQ(scopes.size(), 2u);
  EXPECT_EQ(scopes[0].allow[0], "grant scope");
  EXPECT_EQ(scopes[1].allow[0], "group scope");

  EXPECT_FALSE(checkCommandAccess(table, "plugin:x|run", "main", "main", Origin{false, "https://evil.example/"}));
  // The remote grant names "main" alone and needs a remote origin, so just the local one is
  // returned.
  EXPECT_EQ(checkCommandAccess(table, "plugin:x|run", "mango", "w", local),
            (std::optional<std::vector<CommandGrant>>{{localGrant}}));
  // Window "main" matches "ma*", so without the denial this call would be allowed.
  EXPECT_FALSE(checkCommandAccess(table, "plugin:x|run", "main", "blocked", local));

  // A remote grant never covers the program's own page, and a local one never a remote page.
  table.allowedCommands["plugin:y|run"] = {CommandGrant{false, "*", {"main"}, {}, std::nullopt}};
  EXPECT_FALSE(checkCommandAccess(table, "plugin:y|run", "main", "main", local));
  EXPECT_TRUE(checkCommandAccess(table, "plugin:y|run", "main", "main", remote));
  // Every grant in the built table is local, so a remote page is refused whatever the command.
  EXPECT_FALSE(checkCommandAccess(buildPermissionTable(), "plugin:app|name", "main", "main", remote));
}

}  // namespace
}  // namespace tolvara::host
