#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http.hpp"

namespace tolvara {
namespace {

TEST(SendableHeaders, LeavesOutValuesWithBytesAnEngineCannotTake) {
  const std::vector<HttpHeader> headers = {
      {"a", "text/html"}, {"b", "tab\there ok"},          {"c", "line\nbreak"}, {"d", "caf\xc3\xa9"}, {"e", "del\x7f"},
      {"f", ""},          {"g", std::string("nul\0", 4)},
  };
  const std::vector<HttpHeader> kept = sendableHeaders(headers);
  std::vector<std::string> names;
  for (const auto& h : kept) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "f"}));
  EXPECT_EQ(headerText(headers), "a: text/html\nb: tab\there ok\nf: \n");
}

TEST(ReasonPhrase, StandardPhraseOrOk) {
  EXPECT_EQ(reasonPhraseOf(200), "OK");
  EXPECT_EQ(reasonPhraseOf(400), "Bad Request");
  EXPECT_EQ(reasonPhraseOf(500), "Internal Server Error");
  EXPECT_EQ(reasonPhraseOf(401), "Unauthorized");
  EXPECT_EQ(reasonPhraseOf(502), "Bad Gateway");
  EXPECT_EQ(reasonPhraseOf(599), "OK");
  EXPECT_EQ(reasonPhraseOf(0), "OK");
}

// What reaches an engine: out-of-range statuses and header names that are no tokens become the
// host's own 400; values an engine cannot take are left out; an empty reason gets the standard one.
TEST(NormalisedResponse, KeepsWhatEnginesTakeAndRefusesTheRest) {
  struct Case {
    const char* what;
    HttpResponse in;
    int status;
    std::string reason;
    std::vector<std::string> names;
    std::size_t bodySize;
  };
  const std::vector<std::uint8_t> body = {'x', 'y'};
  const std::vector<Case> cases = {
      {"plain", {200, "OK", {{"content-type", "text/plain"}}, body}, 200, "OK", {"content-type"}, 2},
      {"own reason kept", {404, "Gone Away", {}, body}, 404, "Gone Away", {}, 2},
      {"empty reason", {404, "", {}, body}, 404, "Not Found", {}, 2},
      {"no standard phrase", {299, "", {}, body}, 299, "OK", {}, 2},
      {"lowest status", {100, "Continue", {}, {}}, 100, "Continue", {}, 0},
      {"highest status", {999, "", {}, {}}, 999, "OK", {}, 0},
      {"status too small", {42, "Odd", {{"a", "b"}}, body}, 400, "Bad Request", {}, 0},
      {"status too large", {1000, "Odd", {}, body}, 400, "Bad Request", {}, 0},
      {"name with a blank", {200, "OK", {{"bad header", "v"}}, body}, 400, "Bad Request", {}, 0},
      {"empty name", {200, "OK", {{"", "v"}}, body}, 400, "Bad Request", {}, 0},
      {"value not sendable", {200, "OK", {{"a", "caf\xc3\xa9"}, {"b", "ok"}}, body}, 200, "OK", {"b"}, 2},
      {"name with capitals", {200, "OK", {{"Content-Type", "text/plain"}}, body}, 200, "OK", {"Content-Type"}, 2},
  };
  for (const Case& c : cases) {
    const HttpResponse out = normalisedResponse(c.in);
    std::vector<std::string> names;
    for (const HttpHeader& h : out.headers) names.push_back(h.name);
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.reason, c.reason) << c.what;
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(out.body.size(), c.bodySize) << c.what;
  }
}

TEST(HeaderNames, TokensOnly) {
  EXPECT_TRUE(isHeaderName("x-tolvara-callback"));
  EXPECT_TRUE(isHeaderName("!#$%&'*+-.^_`|~09AZaz"));
  for (const char* bad : {"", "a b", "a:b", "a\tb", "caf\xc3\xa9", "a(b)", "a/b"}) {
    EXPECT_FALSE(isHeaderName(bad)) << bad;
  }
  EXPECT_TRUE(hasValidHeaderNames(HttpRequest{"u", "GET", {{"accept", "*/*"}, {"origin", "o"}}, {}}));
  EXPECT_TRUE(hasValidHeaderNames(HttpRequest{"u", "GET", {}, {}}));
  EXPECT_FALSE(hasValidHeaderNames(HttpRequest{"u", "GET", {{"accept", "*/*"}, {"bad name", "v"}}, {}}));
}

TEST(AsciiLower, OnlyAsciiCapitals) {
  EXPECT_EQ(asciiLower("Content-TYPE"), "content-type");
  EXPECT_EQ(asciiLower("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
}

}  // namespace
}  // namespace tolvara
