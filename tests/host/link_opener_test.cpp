/*
 * Calls openUrl and revealItemInDir with a FakeOpener and checks both the reply and the calls that
 * reached the fake. The fake records each request as text, beginning with "default", "with",
 * "show" or "folder", and its error and showError fields make requests fail. Most tests walk a
 * table with a new fake for each case, so a refused request can be seen to have reached nothing.
 * The scopes come either from the program's own permission table or from entries written in the
 * test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fake_engine.hpp"
#include "host/link_opener.hpp"

namespace tolvara::host {
namespace {

using testing::FakeOpener;

// Takes the scope from the built permission table, so the tests follow the rules the program
// really uses. The result holds its own copy and does not depend on the temporary table.
std::vector<ScopeEntries> programScope() { return {buildPermissionTable().groupScopes.at("opener")}; }

// An absolute path in the system's own form, from one written with "/": "C:\\tmp\\a" on Windows.
std::string absolutePath(std::string path) {
#ifdef _WIN32
  // The drive makes every path two bytes longer than its "/" form, which is why tests that expect
  // byte positions compute them with this function.
  std::replace(path.begin(), path.end(), '/', '\\');
  return "C:" + path;
#else
  return path;
#endif
}

// Records a test failure if the reply was a success, but still returns. A value that is not a JSON
// string gives a fixed marker, so the comparison in the caller fails readably instead of throwing.
std::string errorOf(const IpcReply& reply) {
  EXPECT_FALSE(reply.ok);
  const auto* json = std::get_if<nlohmann::json>(&reply.value);
  return json != nullptr && json->is_string() ? json->get<std::string>() : std::string("<not a message>");
}

TEST(OpenUrl, RejectsBadArgumentsInTheFrameworksWords) {
  struct Case {
    Payload payload;
    const char* message;
  };
  // The kinds of mistake have different words: a missing key, a byte payload, a value of the wrong
  // type, and a payload that is a list where a map is needed. The optional key "with" is checked
  // for its type as well.
  const Case cases[] = {
      {nlohmann::json::object(), "command open_url missing required key url"},
      {nlohmann::json{{"with", "firefox"}}, "command open_url missing required key url"},
      {std::vector<std::uint8_t>{1, 2, 3},
       "command open_url expected a value for key url but the IPC call used a bytes payload"},
      {nlohmann::json{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {nlohmann::json{{"url", nullptr}},
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {nlohmann::json{{"url", {1}}},
       "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
      {nlohmann::json{{"url", "https://x"}, {"with", true}},
       "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string"},
      {nlohmann::json{{"url", "https://x"}, {"with", 1.5}},
       "invalid args `with` for command `open_url`: invalid type: floating point `1.5`, expected a string"},
      {nlohmann::json::array(), "invalid args `url` for command `open_url`: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    FakeOpener system;
    EXPECT_EQ(errorOf(openUrl(c.payload, programScope(), system)), c.message);
    // A bad argument must be refused before the system is asked for anything.
    EXPECT_TRUE(system.calls().empty());
  }
}

TEST(OpenUrl, OpensOnlyWhatTheScopeAllowsDenyFirst) {
  // The first list allows and the second denies. An entry without "app", or with false, covers
  // only the default handler; a text names the one permitted program, and true permits any. The
  // last allow entry is not an object and must not disturb the others.
  const ScopeEntries custom{
      {nlohmann::json{{"url", "https://*"}}, nlohmann::json{{"url", "https://docs.example.org/*"}, {"app", "firefox"}},
       nlohmann::json{{"url", "https://any.example.org/*"}, {"app", true}},
       nlohmann::json{{"url", "https://never.example.org/*"}, {"app", false}}, nlohmann::json("not an object")},
      {nlohmann::json{{"url", "https://blocked.example.org/*"}}}};
  struct Case {
    std::vector<ScopeEntries> scopes;
    nlohmann::json payload;
    const char* error;  // nullptr: opened
    const char* call;   // what the system was asked, if anything
  };
  const Case cases[] = {
      {programScope(), {{"url", "https://example.org/a"}}, nullptr, "default https://example.org/a"},
      {programScope(), {{"url", "http://example.org"}}, nullptr, "default http://example.org"},
      {programScope(), {{"url", "mailto:a@example.org"}}, nullptr, "default mailto:a@example.org"},
      {programScope(), {{"url", "tel:+951234"}}, nullptr, "default tel:+951234"},
      {programScope(), {{"url", "https://example.org"}, {"with", nullptr}}, nullptr, "default https://example.org"},
      {programScope(), {{"url", "ftp://files.example.org/x"}}, "Not allowed to open url ftp://files.example.org/x", nullptr},
      {programScope(), {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd", nullptr},
      {programScope(), {{"url", "HTTPS://example.org"}}, "Not allowed to open url HTTPS://example.org", nullptr},
      {programScope(), {{"url", " https://example.org"}}, "Not allowed to open url  https://example.org", nullptr},
      {programScope(), {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)", nullptr},
      {programScope(),
       {{"url", "https://example.org"}, {"with", "firefox"}},
       "Not allowed to open url https://example.org with firefox",
       nullptr},
      {programScope(),
       {{"url", "https://example.org"}, {"with", "inAppBrowser"}},
       "Not allowed to open url https://example.org with inAppBrowser",
       nullptr},
      {{}, {{"url", "https://example.org"}}, "Not allowed to open url https://example.org", nullptr},
      {{custom}, {{"url", "https://blocked.example.org/x"}}, "Not allowed to open url https://blocked.example.org/x", nullptr},
      {{custom},
       {{"url", "https://docs.example.org/x"}, {"with", "firefox"}},
       nullptr,
       "with firefox https://docs.example.org/x"},
      {{custom},
       {{"url", "https://docs.example.org/x"}, {"with", "chromium"}},
       "Not allowed to open url https://docs.example.org/x with chromium",
       nullptr},
      {{custom},
       {{"url", "https://any.example.org/x"}, {"with", "chromium"}},
       nullptr,
       "with chromium https://any.example.org/x"},
      {{custom},
       {{"url", "https://any.example.org/x"}, {"with", "inAppBrowser"}},
       nullptr,
       "default https://any.example.org/x"},
      {{custom}, {{"url", "https://never.example.org/x"}}, nullptr, "default https://never.example.org/x"},
      {{custom},
       {{"url", "https://never.example.org/x"}, {"with", "x"}},
       "Not allowed to open url https://never.example.org/x with x",
       nullptr},
      // A deny entry in an earlier scope beats an allow entry in a later one.
      {std::vector<ScopeEntries>{ScopeEntries{{}, {nlohmann::json{{"url", "https://*"}}}}, programScope().at(0)},
       {{"url", "https://example.org"}},
       "Not allowed to open url https://example.org",
       nullptr},
  };
  for (const auto& c : cases) {
    FakeOpener system;
    const IpcReply reply = openUrl(c.payload, c.scopes, system);
    if (c.error == nullptr) {
      EXPECT_TRUE(reply.ok) << c.payload.dump() << ": " << std::get<nlohmann::json>(reply.value).dump();
      // A success carries JSON null, not an empty object or text.
      EXPECT_EQ(std::get<nlohmann::json>(reply.value), nullptr);
    } else {
      EXPECT_EQ(errorOf(reply), c.error) << c.payload.dump();
    }
    const auto calls = system.calls();
    if (c.call == nullptr) {
      EXPECT_TRUE(calls.empty()) << c.payload.dump();
    } else {
      // Compares the whole list, so a second request for the same address would fail the test as
      // well.
      EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.payload.dump();
    }
  }
}

TEST(OpenUrl, PassesTheSystemsFailureOnAndShowsFoldersFirst) {
  FakeOpener failing;
  failing.error = "No application is registered as handling this file (os error 2)";
  // The system's message is passed on word for word, without a prefix.
  EXPECT_EQ(errorOf(openUrl(nlohmann::json{{"url", "https://example.org"}}, programScope(), failing)), failing.error);

  // A URL that names an existing folder is revealed in the file manager, else opened as a folder.
  const auto dir = std::filesystem::temp_directory_path() / "tolvara-opener-test";
  // The folder must really exist, since its presence on disk decides whether the text is shown as
  // a folder or handed to the default handler.
  std::filesystem::create_directories(dir);
  // The pattern "*" matches a bare path as well as an address, so the scope does not stop these
  // requests.
  const std::vector<ScopeEntries> anything = {ScopeEntries{{nlohmann::json{{"url", "*"}}}, {}}};
  FakeOpener shows;
  EXPECT_TRUE(openUrl(nlohmann::json{{"url", dir.string()}}, anything, shows).ok);
  EXPECT_EQ(shows.calls(), std::vector<std::string>{"show " + dir.string()});
  FakeOpener noFileManager;
  noFileManager.showError = "no file manager";
  EXPECT_TRUE(openUrl(nlohmann::json{{"url", dir.string()}}, anything, noFileManager).ok);
  // Only showing fails here. The folder is then opened as a second attempt, and because that works
  // the reply is a success and the first error is not reported.
  EXPECT_EQ(noFileManager.calls(), (std::vector<std::string>{"show " + dir.string(), "folder " + dir.string()}));
  std::filesystem::remove(dir);
}

// Folders named like the start of an address, under the working folder: the address still goes
// to the default handler as an address.
TEST(OpenUrl, AnAddressIsNeverAFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folders.
  // Anything left under the same name is removed first.
  const fs::path dir = fs::temp_directory_path() / ("tolvara-opener-cwd-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* folder : {"https:/example.invalid", "http:/example.invalid", "mailto:someone@example.invalid",
                             "tel:+951234", "HTTPS:/example.invalid", "docs"}) {
    fs::create_directories(dir / folder);
  }
  // The working folder belongs to the whole process, so it is saved here and must be put back for
  // the tests that follow.
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  const std::vector<ScopeEntries> anything = {ScopeEntries{{nlohmann::json{{"url", "*"}}}, {}}};
  struct Case {
    std::vector<ScopeEntries> scopes;
    const char* url;
    std::vector<std::string> calls;
  };
  // The address in capitals uses the open scope, because the program's own scope refuses that
  // spelling and the question of folder or address would never come up.
  const Case cases[] = {
      {programScope(), "https://example.invalid", {"default https://example.invalid"}},
      {programScope(), "http://example.invalid", {"default http://example.invalid"}},
      {programScope(), "mailto:someone@example.invalid", {"default mailto:someone@example.invalid"}},
      {programScope(), "tel:+951234", {"default tel:+951234"}},
      {anything, "HTTPS://example.invalid", {"default HTTPS://example.invalid"}},
      // A folder that is no address is still shown as one.
      {anything, "docs", {"show docs"}},
  };
  for (const auto& c : cases) {
    FakeOpener system;
    const IpcReply reply = openUrl(nlohmann::json{{"url", c.url}}, c.scopes, system);
    EXPECT_TRUE(reply.ok) << c.url;
    EXPECT_EQ(system.calls(), c.calls) << c.url;
  }
  // Leave the folder before deleting it, so that the process is not left with a working folder
  // that no longer exists.
  fs::current_path(before);
  fs::remove_all(dir);
}

// The system gets the very bytes that were checked against the scope; controls never get that far.
TEST(OpenUrl, OpensExactlyTheCheckedTextAndRefusesControls) {
  using namespace std::string_literals;
  // Escapes such as %00 and %0A are ordinary printable characters at this point. They pass and
  // must not be decoded, and spaces, quotes, backslashes and bytes outside ASCII must also arrive
  // unchanged.
  for (const std::string& url : {"https://example.org/a b?q=\"x\"&y='1'#f"s, "https://example.org/%00%0D%0A"s,
                                 "https://\xe1\x80\x80.example/\xe1\x80\x81?\xf0\x9f\x98\x80"s,
                                 "mailto:a@example.org?subject=%0ABcc:%20b@example.org"s, "https://example.org/\\x"s}) {
    FakeOpener system;
    EXPECT_TRUE(openUrl(nlohmann::json{{"url", url}}, programScope(), system).ok) << url;
    EXPECT_EQ(system.calls(), std::vector<std::string>{"default " + url});
  }
  struct Case {
    nlohmann::json payload;
    const char* error;
  };
  const Case cases[] = {
      {{{"url", "mailto:a@example.org\nBcc: b@example.org"}}, "url contains the control character U+000A at byte 20"},
      {{{"url", "mailto:a@example.org\r\nBcc: b@example.org"}}, "url contains the control character U+000D at byte 20"},
      {{{"url", "https://example.org\0.evil.example"s}}, "url contains the control character U+0000 at byte 19"},
      {{{"url", "https://example.org/\t"}}, "url contains the control character U+0009 at byte 20"},
      {{{"url", "https://example.org/\x7f"}}, "url contains the control character U+007F at byte 20"},
      {{{"url", "\x1b[2Jhttps://example.org"}}, "url contains the control character U+001B at byte 0"},
      {{{"url", "https://example.org"}, {"with", "firefox\0 --evil"s}},
       "with contains the control character U+0000 at byte 7"},
  };
  for (const auto& c : cases) {
    FakeOpener system;
    EXPECT_EQ(errorOf(openUrl(c.payload, programScope(), system)), c.error) << c.payload.dump();
    EXPECT_TRUE(system.calls().empty()) << c.payload.dump();
  }
}

TEST(RevealItemInDir, ChecksItsPathsBeforeAskingTheFileManager) {
  struct Case {
    Payload payload;
    const char* error;
  };
  // The checks go from the outside in: the key, then the list, then the type of its items, then an
  // empty list, then whether a path is absolute.
  const Case cases[] = {
      {nlohmann::json::object(), "command reveal_item_in_dir missing required key paths"},
      {nlohmann::json{{"paths", "/tmp/a"}},
       "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string \"/tmp/a\", expected a sequence"},
      {nlohmann::json{{"paths", {1}}},
       "invalid args `paths` for command `reveal_item_in_dir`: invalid type: integer `1`, expected a string"},
      {nlohmann::json{{"paths", nlohmann::json::array()}}, "paths must not be empty"},
      {nlohmann::json{{"paths", {"relative/file"}}}, "path `relative/file` is not absolute"},
  };
  for (const auto& c : cases) {
    FakeOpener system;
    EXPECT_EQ(errorOf(revealItemInDir(c.payload, system)), c.error);
    EXPECT_TRUE(system.calls().empty());
  }
  FakeOpener system;
  const std::string a = absolutePath("/tmp/a");
  const std::string b = absolutePath("/tmp/b");
  EXPECT_TRUE(revealItemInDir(nlohmann::json{{"paths", {a, b}}}, system).ok);
  // Both paths go to the file manager in one request and in the order given, not in one request
  // each.
  EXPECT_EQ(system.calls(), std::vector<std::string>{"show " + a + " " + b});
}

TEST(RevealItemInDir, RefusesControlCharactersInAnyPath) {
  using namespace std::string_literals;
  // A valid path placed before a bad one shows that the message carries the bad path's index, and
  // that one bad path refuses the whole request.
  const std::string fine = absolutePath("/tmp/a.txt");
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // The position is the length of the text before the control, taken in the system's own form:
  // "/tmp/a.txt" gives 10, and "C:\\tmp\\a.txt" gives 12 on Windows.
  const Case cases[] = {
      // A NUL in the file name would otherwise leave its folder, and show that instead.
      {{absolutePath("/tmp/a.txt\0b.txt"s)},
       "paths[0] contains the control character U+0000 at byte " + std::to_string(absolutePath("/tmp/a.txt").size())},
      {{fine, absolutePath("/tmp/b\nc.txt")},
       "paths[1] contains the control character U+000A at byte " + std::to_string(absolutePath("/tmp/b").size())},
      {{absolutePath("/tmp/\x1b[2J.txt")},
       "paths[0] contains the control character U+001B at byte " + std::to_string(absolutePath("/tmp/").size())},
      {{absolutePath("/tmp/x\x7f")},
       "paths[0] contains the control character U+007F at byte " + std::to_string(absolutePath("/tmp/x").size())},
      {{absolutePath("/tmp/tab\there")},
       "paths[0] contains the control character U+0009 at byte " + std::to_string(absolutePath("/tmp/tab").size())},
      // Refused even where the path would not be absolute: controls are checked first.
      {{"\x1b"}, "paths[0] contains the control character U+001B at byte 0"},
  };
  for (const auto& c : cases) {
    FakeOpener system;
    EXPECT_EQ(errorOf(revealItemInDir(nlohmann::json{{"paths", c.paths}}, system)), c.error);
    // Stays empty for the mixed list too, so the valid path is not shown on its own.
    EXPECT_TRUE(system.calls().empty()) << c.error;
  }
}

TEST(RevealItemInDir, WithoutAFileManagerOpensEachFolderOnce) {
  // Folder names outside ASCII come back whole (on Windows no code page holds these).
  const std::string b = absolutePath("/home/u/\u1000\u103b");
  const std::string a = absolutePath("/home/u/a");
  // Files one and three share a folder and two lies in another, so three paths lead to two
  // folders.
  const std::string one = absolutePath("/home/u/\u1000\u103b/one.txt");
  const std::string two = absolutePath("/home/u/a/two.txt");
  const std::string three = absolutePath("/home/u/\u1000\u103b/three.txt");
  const nlohmann::json paths{{"paths", {one, two, three}}};
  FakeOpener system;
  system.showError = "no file manager";
  EXPECT_TRUE(revealItemInDir(paths, system).ok);
  // The folders follow the order in which the paths first name them, and are not sorted. The third
  // path adds nothing, because its folder was opened for the first.
  EXPECT_EQ(system.calls(),
            (std::vector<std::string>{"show " + one + " " + two + " " + three, "folder " + b, "folder " + a}));
  FakeOpener nothing;
  nothing.showError = "no file manager";
  nothing.error = "no application is registered for this address";
  // When both ways fail, the reply carries the error from opening the folder, not the one from the
  // file manager.
  EXPECT_EQ(errorOf(revealItemInDir(paths, nothing)), nothing.error);
}

}  // namespace
}  // namespace tolvara::host
