#include "base/win32_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvara {
namespace {

TEST(Widen, RefusesInvalidUtf8) {
  const std::vector<std::string> invalid = {
      std::string("\x80", 1),              // a lone continuation byte
      std::string("ab\xE1\x80", 4),        // cut short
      std::string("\xC0\xAF", 2),          // overlong "/"
      std::string("\xED\xA0\x80", 3),      // a UTF-16 surrogate
      std::string("\xF4\x90\x80\x80", 4),  // beyond U+10FFFF
      std::string("\xFF", 1),
  };
  for (const std::string& text : invalid) {
    auto wide = widen(text, "the address");
    ASSERT_FALSE(wide.ok()) << "accepted bytes of length " << text.size();
    EXPECT_EQ(wide.error(), "the address is not valid UTF-8");
  }
}

TEST(Widen, KeepsEveryCharacterAndNarrowsBack) {
  const std::string karen = "\xE1\x80\x80\xE1\x80\xBB\xE1\x80\xAC https://example.org/?q=\xF0\x9F\x98\x80";
  auto wide = widen(karen, "text");
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide.value().size(), 3u + 1u + 23u + 2u);  // the emoji is a surrogate pair
  EXPECT_EQ(narrow(wide.value()), karen);
  EXPECT_EQ(widen("", "text").value(), L"");
}

TEST(OsErrorText, IsTheSystemsMessageWithTheCode) {
  for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_NO_ASSOCIATION}}) {
    const std::string text = osErrorText(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.rfind("Unknown error", 0), 0u) << text;
  }
}

TEST(HresultMessage, NamesUnknownCodesInHex) {
  EXPECT_EQ(hresultMessage(static_cast<HRESULT>(0xA0001234)), "Unknown error 0xA0001234");
  EXPECT_EQ(hresultMessage(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), systemMessage(ERROR_FILE_NOT_FOUND));
}

TEST(FillInserts, FillsOrDropsThePlacesForWhatAMessageIsAbout) {
  struct Case {
    const char* message;
    const char* subject;
    const char* out;
  };
  const Case cases[] = {
      {"Bad EXE format for %1.", "C:\\app\\WebView2Loader.dll", "Bad EXE format for C:\\app\\WebView2Loader.dll."},
      {"%1 is not a valid Win32 application.", "C:\\a.dll", "C:\\a.dll is not a valid Win32 application."},
      {"The file %1!s! and %2 differ.", "x", "The file x and x differ."},
      {"Insert %12 here", "y", "Insert y here"},
      {"Bad EXE format for %1.", "", "Bad EXE format for."},
      {"Cannot move %1 to %2.", "", "Cannot move to."},
      {"100%% done, %0 %n stays", "z", "100%% done, %0 %n stays"},
      {"A lone % at the end %", "z", "A lone % at the end %"},
      {"File not found.", "C:\\x", "File not found."},
  };
  for (const Case& c : cases) EXPECT_EQ(fillInserts(c.message, c.subject), c.out) << c.message;
}

}  // namespace
}  // namespace tolvara
