#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "host/builtin_groups.hpp"

namespace tolvara::host {
namespace {

// Runs one path command and returns its reply.
IpcReply runPath(const std::string& command, const nlohmann::json& payload,
                 std::map<std::string, std::string> environment = {{"HOME", "/home/kaw"}}) {
  Plugin group = makePathGroup("com.tvrlab.dictionary", [environment](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
  std::optional<IpcReply> reply;
  Invocation call;
  call.command = command;
  call.payload = payload;
  call.reply = [&](IpcReply r) { reply = std::move(r); };
  if (!group.handler(call)) return IpcReply::failure("<no such command>");
  EXPECT_TRUE(reply.has_value()) << command;
  return reply.value_or(IpcReply::failure("<no reply>"));
}

TEST(PathGroup, AnswersItsCommands) {
  const std::string cwd = std::filesystem::current_path().lexically_normal().string();
  struct Case {
    const char* command;
    nlohmann::json payload;
    bool ok;
    nlohmann::json reply;
  };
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
      {"resolve_directory", {{"directory", "appData"}, {"path", "store/x"}}, true,
       "/home/kaw/.local/share/com.tvrlab.dictionary/store/x"},
      {"resolve_directory", {{"directory", "appConfig"}}, true, "/home/kaw/.config/com.tvrlab.dictionary"},
      {"resolve_directory", {{"directory", "appData"}, {"path", "../escape"}}, false,
       "path must stay inside the base directory"},
      {"resolve_directory", {{"directory", "appData"}, {"path", "/etc"}}, false,
       "path must be relative to the base directory"},
      {"resolve_directory", {{"directory", "desktop"}}, false, "unknown base directory `desktop`"},
      {"basename", nlohmann::json::object(), false, "command basename missing required key path"},
      {"join", {{"paths", "a"}}, false,
       "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    const IpcReply reply = runPath(c.command, c.payload);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.payload.dump();
    EXPECT_EQ(std::get<nlohmann::json>(reply.value), c.reply) << c.command << " " << c.payload.dump();
  }
}

TEST(PathGroup, FollowsTheXdgVariablesAndReportsAnUnknownHome) {
  const IpcReply xdg = runPath("resolve_directory", {{"directory", "appData"}},
                               {{"HOME", "/home/kaw"}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(std::get<nlohmann::json>(xdg.value), "/data/com.tvrlab.dictionary");
  // A relative XDG value is ignored, as the base-directory rules say.
  const IpcReply relative = runPath("resolve_directory", {{"directory", "data"}},
                                    {{"HOME", "/home/kaw"}, {"XDG_DATA_HOME", "data"}});
  EXPECT_EQ(std::get<nlohmann::json>(relative.value), "/home/kaw/.local/share");
  const IpcReply noHome = runPath("resolve_directory", {{"directory", "home"}}, {});
  EXPECT_FALSE(noHome.ok);
  EXPECT_EQ(std::get<nlohmann::json>(noHome.value), "the base directory `home` is unknown on this system");
  EXPECT_EQ(std::get<nlohmann::json>(runPath("unknown", nlohmann::json::object()).value), "<no such command>");
}

}  // namespace
}  // namespace tolvara::host
