/*
 * Checks the texts handed to other programs and to the user: a quoted command line argument, a
 * system error message, and the target given to the shell for opening. Arguments are verified by a
 * round trip, building a command line and splitting it again with CommandLineToArgvW, so the tests
 * ask what the receiving program sees and not how the quoting looks.
 */
#include "host/win32/w32_text.hpp"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/win32/wv2_loader.hpp"

namespace tolvara::host::win32 {
namespace {

// What a program started with the quoted argument reads back as its argv[1].
std::vector<std::wstring> readBack(const std::wstring& argument) {
  // The program name has to come first because CommandLineToArgvW reads the first word by simpler
  // rules, without backslash escapes.
  const std::wstring line = L"program.exe " + commandLineArgument(argument);
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
  // The strings live in the single block that LocalFree releases, so they are copied out first.
  std::vector<std::wstring> out(args, args + count);
  LocalFree(args);
  return out;
}

TEST(CommandLineArgument, ReachesTheProgramAsOneUnchangedArgument) {
  // Backslashes matter only before a quote. In "C:\path with space\" the last one would escape the
  // closing quote unless doubled, while those in the middle stay single. The empty string must
  // still arrive as an argument and not vanish.
  const std::vector<std::wstring> arguments = {
      L"https://example.org/a?b=c&d=e",
      L"https://example.org/with space",
      L"https://example.org/\" --new-window \"x",
      L"C:\\path with space\\",
      L"C:\\trailing\\\\",
      L"a\\\"b",
      L"\t",
      L"",
  };
  for (const std::wstring& argument : arguments) {
    const std::vector<std::wstring> args = readBack(argument);
    ASSERT_EQ(args.size(), 2u) << narrow(argument);
    EXPECT_EQ(args[1], argument) << narrow(argument);
  }
}

TEST(OsErrorText, NamesTheFileTheSystemsMessageIsAbout) {
  const std::string dll = "C:\\Program Files\\Tolvara\\WebView2Loader.dll";
  const std::string text = osErrorText(ERROR_BAD_EXE_FORMAT, dll);
  EXPECT_NE(text.find(dll), std::string::npos) << text;
  // The system's message for this error holds the placeholder %1 for the file name. A percent sign
  // left in the text means it was not filled in; the call without a file below must not show it
  // either.
  EXPECT_EQ(text.find('%'), std::string::npos) << text;
  const std::string suffix = " (os error 193)";
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  EXPECT_EQ(osErrorText(ERROR_BAD_EXE_FORMAT).find('%'), std::string::npos) << osErrorText(ERROR_BAD_EXE_FORMAT);
  // The broken-installation message as start-up prints it.
  const std::string broken = loaderLoadError(std::wstring(L"C:\\Tolvara"), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(broken.rfind("the installation is broken: cannot load WebView2Loader.dll in C:\\Tolvara: ", 0), 0u) << broken;
  EXPECT_NE(broken.find("C:\\Tolvara\\WebView2Loader.dll"), std::string::npos) << broken;
  EXPECT_EQ(broken.find('%'), std::string::npos) << broken;
}

// What a handler registered with the command line `handler.exe "%1"` reads as its arguments when
// the shell puts `target` in place of %1.
std::vector<std::wstring> handlerArguments(const std::string& target) {
  // The target goes between the quotes with no escaping, just as the shell would insert it, so the
  // target alone has to keep the argument whole.
  const std::wstring line = L"handler.exe \"" + widen(target, "target").value() + L"\"";
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(args + 1, args + count);
  LocalFree(args);
  return out;
}

TEST(ShellOpenTarget, GivesAQuotedHandlerTheWholeAddressAsOneArgument) {
  struct Case {
    const char* url;
    const char* target;
  };
  // Unescaped, the first address would end the handler's quotes after "x" and arrive as three
  // arguments; with %22 and %20 it stays one. A trailing backslash becomes %5C because it would
  // otherwise escape the closing quote. Existing escapes are not escaped twice, and bytes beyond
  // ASCII pass through.
  const Case cases[] = {
      {"https://example.org/x\" --new-window \"https://evil.example/",
       "https://example.org/x%22%20--new-window%20%22https://evil.example/"},
      {"https://example.org/a b?q=c d#e f", "https://example.org/a%20b?q=c%20d#e%20f"},
      {"https://example.org/trailing\\", "https://example.org/trailing%5C"},
      {"mailto:a@example.org?subject=\"hi\"", "mailto:a@example.org?subject=%22hi%22"},
      {"https://example.org/<b>{x}|^`", "https://example.org/%3Cb%3E%7Bx%7D%7C%5E%60"},
      {"https://example.org/\t\x7f", "https://example.org/%09%7F"},
      // Already in URL form: unchanged, escapes and all.
      {"https://example.org/a%20b/c?x=1&y=%C3%A9&z=a+b#part-2", "https://example.org/a%20b/c?x=1&y=%C3%A9&z=a+b#part-2"},
      {"tel:+15551234567", "tel:+15551234567"},
      {"https://example.org/\xE1\x80\x80", "https://example.org/\xE1\x80\x80"},
  };
  for (const Case& c : cases) {
    auto target = shellOpenTarget(c.url);
    ASSERT_TRUE(target.ok()) << c.url;
    EXPECT_EQ(target.value(), c.target) << c.url;
    const std::vector<std::wstring> args = handlerArguments(target.value());
    ASSERT_EQ(args.size(), 1u) << c.url;
    EXPECT_EQ(args[0], widen(c.target, "target").value()) << c.url;
  }
}

TEST(ShellOpenTarget, LeavesPathsAsTheyAreButRefusesAQuote) {
  // Percent escapes would change which file a path names, so spaces stay as they are. "C:folder
  // with space" shows that a drive letter is not taken for a URL scheme.
  for (const char* path :
       {"C:\\Users\\me\\My Documents", "C:folder with space", "\\\\server\\share\\a b", "relative\\x"}) {
    auto target = shellOpenTarget(path);
    ASSERT_TRUE(target.ok()) << path;
    EXPECT_EQ(target.value(), path);
  }
  auto quoted = shellOpenTarget("C:\\a\" b");
  ASSERT_FALSE(quoted.ok());
  EXPECT_EQ(quoted.error(), "the path contains a quote, which no Windows name holds");
}

}  // namespace
}  // namespace tolvara::host::win32
