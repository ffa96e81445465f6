/*
 * Sends single commands to the plugin made by makePathGroup and compares the replies. runPath
 * builds a new group for each command and gives it a map in place of the real environment, so the
 * results do not depend on the user who runs the tests. expectReplies walks a table of cases
 * through it. Refusals common to all systems come first; after that, one of two platform sections
 * is compiled, each with its own table and its own test of where the base folders come from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>

#include "base/utf8.hpp"
#include "host/builtin_groups.hpp"
#include "system_probe.hpp"

namespace tolvara::host {
namespace {

// Runs one path command and returns its reply.
IpcReply runPath(const std::string& command, const nlohmann::json& payload,
                 std::map<std::string, std::string> environment = {{"HOME", "/home/kaw"}}) {
  // The lookup keeps its own copy of the map. The first argument is the identifier that ends the
  // application folders, as in "/home/kaw/.config/com.tvrlab.dictionary".
  Plugin group = makePathGroup("com.tvrlab.dictionary", [environment](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    // An unlisted name is reported as absent, which differs from a variable that is set to an
    // empty text.
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
  std::optional<IpcReply> reply;
  Invocation call;
  call.command = command;
  call.payload = payload;
  // Stores the reply in a local variable, so the group has to answer before its handler returns. A
  // later answer would find that variable gone.
  call.reply = [&](IpcReply r) { reply = std::move(r); };
  // The handler returns false for a command it does not know. The marker text lets a test tell
  // this from a failure reported by the command itself.
  if (!group.handler(call)) return IpcReply::failure("<no such command>");
  EXPECT_TRUE(reply.has_value()) << command;
  // The check above does not stop the function, so a missing reply needs a substitute here instead
  // of a read from an empty optional.
  return reply.value_or(IpcReply::failure("<no reply>"));
}

// For a case that is not ok, reply holds the exact error message; otherwise it holds the value,
// which may be a text or a boolean.
struct Case {
  const char* command;
  nlohmann::json payload;
  bool ok;
  nlohmann::json reply;
};

void expectReplies(std::span<const Case> cases) {
  for (const auto& c : cases) {
    // Uses the default environment, in which HOME is the only variable, so the expected base
    // folders in the tables rest on "/home/kaw".
    const IpcReply reply = runPath(c.command, c.payload);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.payload.dump();
    EXPECT_EQ(std::get<nlohmann::json>(reply.value), c.reply) << c.command << " " << c.payload.dump();
  }
}

TEST(PathGroup, RefusesUnknownNamesAndBadArguments) {
  const Case cases[] = {
      {"resolve_directory", {{"directory", "desktop"}}, false, "unknown base directory `desktop`"},
      {"basename", nlohmann::json::object(), false, "command basename missing required key path"},
      {"join",
       {{"paths", "a"}},
       false,
       "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
  };
  expectReplies(cases);
}

#ifndef _WIN32
TEST(PathGroup, AnswersItsCommands) {
  // Brought to normal form because the expected results of "resolve" are built from it and
  // compared as text.
  const std::string cwd = std::filesystem::current_path().lexically_normal().string();
  // A slash at the end is ignored: "/a/b/" has the name "b" and the parent "/a". An extension
  // starts at the last dot, giving "gz" for "b.tar.gz", but the dot that begins ".bashrc" starts
  // none. Joining skips empty parts, and an absolute part discards what came before it.
  // Normalizing "/a/./b/../c/" drops ".", cancels "b" against ".." and removes the last slash,
  // leaving "/a/c". A path added to a base directory must be relative and must not climb out of
  // it.
  const Case cases[] = {
      {"basename", {{"path", "/a/b/c.txt"}}, true, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, true, "c"},
      {"basename", {{"path", "/a/b/"}}, true, "b"},
      {"basename", {{"path", "/"}}, false, "Could not get file name"},
      {"basename", {{"path", ".."}}, false, "Could not get file name"},
      {"dirname", {{"path", "/a/b/c.txt"}}, true, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, true, "/a"},
      {"dirname", {{"path", "/"}}, false, "Could not get parent directory"},
      {"dirname", {{"path", "c.txt"}}, false, "Could not get parent directory"},
      {"extname", {{"path", "/a/b.tar.gz"}}, true, "gz"},
      {"extname", {{"path", "/a/b"}}, false, "Could not get extension"},
      {"extname", {{"path", "/a/.bashrc"}}, false, "Could not get extension"},
      {"is_absolute", {{"path", "/a"}}, true, true},
      {"is_absolute", {{"path", "a/b"}}, true, false},
      {"join", {{"paths", {"/a", "b", "", "c.txt"}}}, true, "/a/b/c.txt"},
      {"join", {{"paths", {"a", "/b"}}}, true, "/b"},
      {"join", {{"paths", nlohmann::json::array()}}, true, "."},
      {"normalize", {{"path", "/a/./b/../c/"}}, true, "/a/c"},
      {"normalize", {{"path", ""}}, true, "."},
      {"resolve", {{"paths", {"x", "../y"}}}, true, (std::filesystem::path(cwd) / "y").lexically_normal().string()},
      {"resolve", {{"paths", {"/r", "s"}}}, true, "/r/s"},
      {"resolve_directory", {{"directory", "home"}}, true, "/home/kaw"},
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "store/x"}},
       true,
       "/home/kaw/.local/share/com.tvrlab.dictionary/store/x"},
      {"resolve_directory", {{"directory", "appConfig"}}, true, "/home/kaw/.config/com.tvrlab.dictionary"},
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "../escape"}},
       false,
       "path must stay inside the base directory"},
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "/etc"}},
       false,
       "path must be relative to the base directory"},
      {"normalize", {{"path", "/"}}, true, "/"},
      {"normalize", {{"path", "//"}}, true, "/"},
      {"basename", {{"path", "/\u1000/\u1000\u103b.txt"}}, true, "\u1000\u103b.txt"},
      {"join", {{"paths", {"/\u1000", "\u1014\u103a"}}}, true, "/\u1000/\u1014\u103a"},
  };
  expectReplies(cases);
}

TEST(PathGroup, FollowsTheXdgVariablesAndReportsAnUnknownHome) {
  const IpcReply xdg = runPath("resolve_directory", {{"directory", "appData"}},
                               {{"HOME", "/home/kaw"}, {"XDG_DATA_HOME", "/data"}});
  // XDG_DATA_HOME takes the place of "/home/kaw/.local/share", and the identifier is still added
  // after it.
  EXPECT_EQ(std::get<nlohmann::json>(xdg.value), "/data/com.tvrlab.dictionary");
  // A relative XDG value is ignored, as the base-directory rules say.
  const IpcReply relative = runPath("resolve_directory", {{"directory", "data"}},
                                    {{"HOME", "/home/kaw"}, {"XDG_DATA_HOME", "data"}});
  EXPECT_EQ(std::get<nlohmann::json>(relative.value), "/home/kaw/.local/share");
  // With an empty environment there is no HOME, and the reply is an error that names the directory
  // instead of a guessed folder.
  const IpcReply noHome = runPath("resolve_directory", {{"directory", "home"}}, {});
  EXPECT_FALSE(noHome.ok);
  EXPECT_EQ(std::get<nlohmann::json>(noHome.value), "the base directory `home` is unknown on this system");
  // A command the group does not know is left unanswered, so the marker from runPath comes back.
  EXPECT_EQ(std::get<nlohmann::json>(runPath("unknown", nlohmann::json::object()).value), "<no such command>");
}

#else
// Windows paths: either slash separates, the result uses "\\", and a drive's root keeps its "\\".
TEST(PathGroup, AnswersItsCommands) {
  const std::string cwd = std::filesystem::current_path().lexically_normal().string();
  // A path that starts with a backslash but has no drive is not absolute, because it still depends
  // on the current drive. Both "C:\\a\\.\\b\\..\\c\\" and its form with "/" normalize to
  // "C:\\a\\c". The root "C:\\" has neither a name nor a parent.
  const Case cases[] = {
      {"basename", {{"path", "C:\\a\\b\\c.txt"}}, true, "c.txt"},
      {"basename", {{"path", "C:\\a\\b\\c.txt"}, {"ext", ".txt"}}, true, "c"},
      {"basename", {{"path", "C:\\a\\b\\"}}, true, "b"},
      {"basename", {{"path", "C:/a/b/"}}, true, "b"},
      {"basename", {{"path", "C:\\"}}, false, "Could not get file name"},
      {"basename", {{"path", "C:\\\u1000\\\u1000\u103b.txt"}}, true, "\u1000\u103b.txt"},
      {"dirname", {{"path", "C:\\a\\b\\c.txt"}}, true, "C:\\a\\b"},
      {"dirname", {{"path", "C:\\a\\b\\"}}, true, "C:\\a"},
      {"dirname", {{"path", "C:\\"}}, false, "Could not get parent directory"},
      {"dirname", {{"path", "c.txt"}}, false, "Could not get parent directory"},
      {"extname", {{"path", "C:\\a\\b.tar.gz"}}, true, "gz"},
      {"extname", {{"path", "C:\\a\\b"}}, false, "Could not get extension"},
      {"is_absolute", {{"path", "C:\\a"}}, true, true},
      {"is_absolute", {{"path", "\\a"}}, true, false},
      {"is_absolute", {{"path", "a\\b"}}, true, false},
      {"join", {{"paths", {"C:\\a", "b", "", "c.txt"}}}, true, "C:\\a\\b\\c.txt"},
      {"join", {{"paths", {"C:\\\u1000", "\u1014\u103a"}}}, true, "C:\\\u1000\\\u1014\u103a"},
      {"normalize", {{"path", "C:\\a\\.\\b\\..\\c\\"}}, true, "C:\\a\\c"},
      {"normalize", {{"path", "C:/a/./b/../c/"}}, true, "C:\\a\\c"},
      {"normalize", {{"path", "C:\\"}}, true, "C:\\"},
      {"normalize", {{"path", ""}}, true, "."},
      {"resolve", {{"paths", {"x", "..\\y"}}}, true, (std::filesystem::path(cwd) / "y").lexically_normal().string()},
      {"resolve", {{"paths", {"C:\\r", "s\\"}}}, true, "C:\\r\\s"},
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "..\\escape"}},
       false,
       "path must stay inside the base directory"},
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "C:\\Windows"}},
       false,
       "path must be relative to the base directory"},
      // Rooted without a drive, or a drive without a root: either would leave the folder when joined.
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "\\Windows"}},
       false,
       "path must be relative to the base directory"},
      {"resolve_directory",
       {{"directory", "appData"}, {"path", "D:Windows"}},
       false,
       "path must be relative to the base directory"},
  };
  expectReplies(cases);
}

// The base folders are the system's known folders; the XDG variables of Linux mean nothing here.
// The variables Windows sets for the same folders are the independent check.
TEST(PathGroup, TakesBaseFoldersFromTheSystemNotFromXdgVariables) {
  // Each of these values differs from what Windows reports, so a group that read any of them would
  // give a visibly wrong folder.
  const std::map<std::string, std::string> xdg = {{"HOME", "/home/kaw"},
                                                  {"XDG_DATA_HOME", "/data"},
                                                  {"XDG_CONFIG_HOME", "/config"},
                                                  {"XDG_CACHE_HOME", "/cache"},
                                                  {"TMPDIR", "/tmp"}};
  const auto roaming = testing::environmentValue("APPDATA");
  const auto local = testing::environmentValue("LOCALAPPDATA");
  const auto profile = testing::environmentValue("USERPROFILE");
  // All three must be present before they are read below, so the test stops here if one is
  // missing.
  ASSERT_TRUE(roaming && local && profile);
  const std::string app = "\\com.tvrlab.dictionary";
  // Settings and data share the roaming folder, while local data and the cache share the local
  // one. The names that begin with "app" give the same folders with the identifier added.
  const std::pair<const char*, std::string> expected[] = {
      {"home", *profile},
      {"data", *roaming},
      {"config", *roaming},
      {"localData", *local},
      {"cache", *local},
      {"appData", *roaming + app},
      {"appConfig", *roaming + app},
      {"appLocalData", *local + app},
      {"appCache", *local + app},
  };
  for (const auto& [name, folder] : expected) {
    const IpcReply reply = runPath("resolve_directory", {{"directory", name}}, xdg);
    EXPECT_TRUE(reply.ok) << name;
    EXPECT_EQ(std::get<nlohmann::json>(reply.value), folder) << name;
  }
  const IpcReply nested = runPath("resolve_directory", {{"directory", "appData"}, {"path", "store/x"}}, xdg);
  // The "/" in the request comes back as a backslash, so the reply has one kind of separator
  // throughout.
  EXPECT_EQ(std::get<nlohmann::json>(nested.value), *roaming + app + "\\store\\x");
  // The temporary folder comes without the trailing "\\" that the system's call gives it.
  const IpcReply temp = runPath("resolve_directory", {{"directory", "temp"}}, xdg);
  ASSERT_TRUE(temp.ok);
  const std::string tempText = std::get<nlohmann::json>(temp.value).get<std::string>();
  // The reply is UTF-8, while a path built from a narrow string on Windows is read in the system's
  // code page, so the text is converted explicitly.
  EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(tempText))) << tempText;
  EXPECT_NE(tempText.back(), '\\');
  // Shows that the TMPDIR value in the map was not used.
  EXPECT_EQ(tempText.find("/tmp"), std::string::npos);
}
#endif

}  // namespace
}  // namespace tolvara::host
