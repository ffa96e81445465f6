#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/glob.hpp"
#include "base/url.hpp"

namespace tolvara::host {
namespace {

TEST(GlobMatch, MatchesWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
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
      {"tolvara://localhost", "tolvara", "localhost", -1, "", "tolvara://localhost", "tolvara://localhost"},
      {"tolvara://localhost/index.html", "tolvara", "localhost", -1, "/index.html", "tolvara://localhost/index.html",
       "tolvara://localhost"},
      {"HTTP://LocalHost:3000/", "http", "localhost", 3000, "/", "http://localhost:3000/", "http://localhost:3000"},
      {"http://example.org:80/a?b#c", "http", "example.org", -1, "/a", "http://example.org/a?b#c", "http://example.org"},
      {"https://[::1]:8443/x", "https", "[::1]", 8443, "/x", "https://[::1]:8443/x", "https://[::1]:8443"},
      {"mailto:someone@example.org", "mailto", "", -1, "someone@example.org", "mailto:someone@example.org", "null"},
      {"mailto:", "mailto", "", -1, "", "mailto:", "null"},
  };
  for (const auto& c : cases) {
    const auto url = parseUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
    EXPECT_EQ(url.value().scheme, c.scheme) << c.text;
    EXPECT_EQ(url.value().host, c.host) << c.text;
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
      {"http://a%b/", "URL host contains an invalid character"},
      // What the WHATWG rules would accept, but the host never needs and does not guess at.
      {"http://ex ample.org/", "URL contains a space or control character"},
      {" http://example.org/", "URL contains a space or control character"},
      {"http://example.org/\ta", "URL contains a space or control character"},
      {"http://example.org/\xff", "URL is not valid UTF-8"},
      {"file:///etc/passwd", "URL scheme file is not supported"},
      {"http://caf\xc3\xa9.org/", "URL host is not ASCII (international names are not supported)"},
      {"http://caf%C3%A9.org/", "URL host is not ASCII (international names are not supported)"},
      {"http://xn--caf-dma.org/", "URL host has an international (xn--) label, which is not supported"},
  };
  for (const auto& c : cases) {
    const auto url = parseUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_EQ(url.error(), c.error) << c.text;
  }
}

// Results of the WHATWG rules (as browsers and Node's URL give them) for the parts that are easy
// to get wrong: where the host ends, ports, IP addresses, dot segments, credentials, which
// characters each part percent-encodes, and schemes without a host. nullptr: no URL.
struct WhatwgCase {
  const char* text;
  const char* href;
};
const WhatwgCase whatwgCases[] = {
    {"http://a:b:/x", nullptr},
    {"http://a:/x", "http://a/x"},
    {"http://a:0080/x", "http://a/x"},
    {"http://a:65536/", nullptr},
    {"HTTP://User:Pa:ss@Example.COM:8080/A/./b/../c?Q#F", "http://User:Pa%3Ass@example.com:8080/A/c?Q#F"},
    {"tolvara://LocalHost", "tolvara://LocalHost"},
    {"tolvara://localhost:0/", "tolvara://localhost:0/"},
    {"mailto:Someone@Example.org?subject=Hi", "mailto:Someone@Example.org?subject=Hi"},
    {"tel:+95-1-234", "tel:+95-1-234"},
    {"http:foo", "http://foo/"},
    {"http:\\\\foo\\bar", "http://foo/bar"},
    {"https:////foo//bar", "https://foo//bar"},
    {"foo:/.//x", "foo:/.//x"},
    {"foo:/a/..//b", "foo:/.//b"},
    {"foo://", "foo://"},
    {"foo:///x", "foo:///x"},
    {"foo://h/a/../b/./", "foo://h/b/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://127.0.0.1./", "http://127.0.0.1/"},
    {"http://0300.0250.0.1/", "http://192.168.0.1/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://4294967296/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://foo.09/", nullptr},
    {"http://foo.0x/", nullptr},
    {"http://[0:0::1]/", "http://[::1]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
    {"http://[::1::]/", nullptr},
    {"http://[::1]x/", nullptr},
    {"foo://[::1]:9/", "foo://[::1]:9/"},
    {"http://a/%2e%2E/b/%2e/{}`\"<>", "http://a/b/%7B%7D%60%22%3C%3E"},
    {"http://h/?'\"<>`{}", "http://h/?%27%22%3C%3E`{}"},
    {"http://h/#'\"<>`{}", "http://h/#'%22%3C%3E%60{}"},
    {"foo://h/?'", "foo://h/?'"},
    {"http://ex%41mple.com/", "http://example.com/"},
    {"foo://a%zz/", "foo://a%zz/"},
    {"http://a@b@c/", "http://a%40b@c/"},
    {"http://a@b:c:d@e/", "http://a%40b:c%3Ad@e/"},
    {"http://@h/", "http://h/"},
    {"http://:@h/", "http://h/"},
    {"http://:p@h/", "http://:p@h/"},
    {"http://a:@h/", "http://a@h/"},
    {"http://a^b@h/", "http://a%5Eb@h/"},
    {"http://u@/", nullptr},
    {"http://u@:80/", nullptr},
    {"foo://u@h:1/", "foo://u@h:1/"},
    {"foo://caf\xc3\xa9/", "foo://caf%C3%A9/"},
    {"http://h/\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://h/%C3%A9?%C3%A9#%C3%A9"},
    {"mailto:\xc3\xa9", "mailto:%C3%A9"},
    {"ws://h:80/", "ws://h/"},
    {"wss://h:443/", "wss://h/"},
    {"ftp://h:21/", "ftp://h/"},
    {"http://h#x?y", "http://h/#x?y"},
    {"foo:?x", "foo:?x"},
    {"http://a[b/", nullptr},
    {"foo://a[b]/", nullptr},
    {"foo://h\\x/", nullptr},
};

TEST(ParseUrl, FollowsTheWhatwgRules) {
  for (const auto& c : whatwgCases) {
    const auto url = parseUrl(c.text);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.ok()) << c.text << " parsed as " << url.value().text();
    } else {
      ASSERT_TRUE(url.ok()) << c.text << ": " << url.error();
      EXPECT_EQ(url.value().text(), c.href) << c.text;
    }
  }
}

// Writing a parsed URL out and reading it again gives the same URL and the same text.
TEST(ParseUrl, ReadsBackWhatItWrites) {
  std::vector<std::string> texts;
  for (const auto& c : whatwgCases) texts.emplace_back(c.text);
  texts.insert(texts.end(), {"foo:/..//x", "foo:/.//", "sc:/a/.//b/..", "http://h/a/..%2F", "foo://h?x#y"});
  for (const std::string& text : texts) {
    const auto first = parseUrl(text);
    if (!first) continue;
    const std::string written = first.value().text();
    const auto again = parseUrl(written);
    ASSERT_TRUE(again.ok()) << text << " -> " << written << ": " << again.error();
    EXPECT_EQ(again.value(), first.value()) << text << " -> " << written;
    EXPECT_EQ(again.value().text(), written) << text;
  }
}

}  // namespace
}  // namespace tolvara::host
