/*
 * Pins down pattern matching and URL parsing with tables of inputs and expected results. In each
 * test one loop passes its rows to globMatch or parseUrl and compares the outcome, and the input
 * is added to the failure text so that a broken row can be found. Rows share no state, so a new
 * rule needs only a new row. For URLs, one table fixes the parts and the normalised text of
 * accepted input, and the other fixes the exact error text of rejected input.
 */
#include <gtest/gtest.h>

#include "host/glob.hpp"
#include "host/url.hpp"

namespace tolvara::host {
namespace {

TEST(GlobMatch, MatchesWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text, and a star may take nothing or run across slashes. In
  // "a*c" against "abcbc" the star has to give up its first match at the inner c and grow to
  // "bcb", otherwise the trailing "bc" would be left over.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "Main", false},
      {"https://*", "https://example.org/a/b?q=1", true},
      {"https://*", "https://", true},
      {"https://*", "HTTPS://example.org", false},
      {"https://*", "http://example.org", false},
      {"http://*", "https://example.org", false},
      {"mailto:*", "mailto:someone@example.org", true},
      {"tel:*", "tel:+95-1-234", true},
      {"*", "", true},
      {"*", "any/thing", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a*c", "abcbc", true},
      {"*.html", "dir/index.html", true},
      {"?", "x", true},
      {"?", "", false},
      {"??", "x", false},
      {"ma?n", "main", true},
      // One character, however many bytes it takes; a stray byte is a character of its own.
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"?x", "\xe1\x80\x80x", true},
      {"?", "\xf0\x9f\x8d\x87", true},
      {"[\xc3\xa9\xc3\xa8]", "\xc3\xa8", true},
      {"[\xe1\x80\x80-\xe1\x82\x9f]", "\xe1\x80\x9a", true},
      {"[a-z]", "\xc3\xa9", false},
      {"?", "\xff", true},
      {"\xff", "\xc3\xbf", false},
      {"[ab]x", "bx", true},
      {"[ab]x", "cx", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[^0-9]", "5", false},
      {"[]]", "]", true},
      {"[ab", "[ab", true},  // an unclosed set is literal text
      {"[ab", "a", false},
      {"", "", true},
      {"", "x", false},
      {"**", "abc", true},
      {"*a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

TEST(ParseUrl, SplitsAndNormalisesAbsoluteUrls) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;  // -1: none
    const char* path;
    const char* normal;
    const char* origin;
  };
  const Case cases[] = {
      {"tolvara://localhost", "tolvara", "localhost", -1, "/", "tolvara://localhost/", "tolvara://localhost"},
      {"tolvara://localhost/index.html", "tolvara", "localhost", -1, "/index.html", "tolvara://localhost/index.html",
       "tolvara://localhost"},
      {"HTTP://LocalHost:3000/", "http", "localhost", 3000, "/", "http://localhost:3000/", "http://localhost:3000"},
      {"http://example.org:80/a?b#c", "http", "example.org", -1, "/a", "http://example.org/a?b#c",
       "http://example.org"},
      {"https://[::1]:8443/x", "https", "[::1]", 8443, "/x", "https://[::1]:8443/x", "https://[::1]:8443"},
      {"mailto:someone@example.org", "mailto", "", -1, "someone@example.org", "mailto:someone@example.org", "null"},
  };
  for (const auto& c : cases) {
    const auto url = parseUrl(c.text);
    // The assertion ends the test on a failed parse, because the lines below read value().
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
    EXPECT_EQ(url.value().scheme, c.scheme) << c.text;
    EXPECT_EQ(url.value().host, c.host) << c.text;
    // The port is optional, and -1 stands for its absence since no real port is negative.
    EXPECT_EQ(url.value().port ? int{*url.value().port} : -1, c.port) << c.text;
    EXPECT_EQ(url.value().path, c.path) << c.text;
    EXPECT_EQ(url.value().text(), c.normal) << c.text;
    EXPECT_EQ(url.value().origin(), c.origin) << c.text;
  }
}

TEST(ParseUrl, RejectsTextThatIsNotAnAbsoluteUrl) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An empty scheme, as in ":x", gets the same answer as no scheme, and 99999 fails because ports
  // end at 65535.
  const Case cases[] = {
      {"", "URL has no scheme"},
      {"index.html", "URL has no scheme"},
      {":x", "URL has no scheme"},
      {"1http://x", "URL scheme must begin with a letter"},
      {"ht tp://x", "URL contains a space or control character"},
      {"http://exa mple.org", "URL contains a space or control character"},
      {"http://", "URL has an empty host"},
      {"http://x:99999/", "URL has an invalid port number"},
      {"http://x:8a/", "URL has an invalid port number"},
      {"http://[::1/", "URL has an unclosed IPv6 address"},
      {"mailto:", "URL has nothing after its scheme"},
      {"http://a%b/", "URL host contains an invalid character"},
  };
  for (const auto& c : cases) {
    const auto url = parseUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tolvara::host
