/*
 * Tests how a request URL becomes a response: the path is cut and decoded, turned into a bundle
 * key, looked up with a fallback to the document, and given a content type from its bytes or its
 * name. The first tests send whole requests through `serveAssetRequest` and compare bodies with
 * the fixture files on disk. The middle ones check each step alone with tables of input and
 * result. The last runs over the program's own page bundle, so it depends on which files that page
 * contains.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "assets/protocol.hpp"
#include "assets_no_document_bundle.hpp"
#include "assets_site_bundle.hpp"
#include "base/utf8.hpp"
#include "tolvara_page_bundle.hpp"

namespace tolvara {
namespace {

constexpr std::string_view origin = "tolvara://localhost";

// Keeps NUL and invalid bytes as they are, so bodies compare byte for byte.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The fixture files as the protocol must serve them: documents with their invalid bytes replaced.
std::string served(const std::string& key) {
  // `key` begins with a slash, so plain joining gives the path. Binary mode prevents newline
  // translation, which would make the expected body differ from the packed bytes.
  std::ifstream in(pathFromUtf8(std::string(TOLVARA_SITE_FIXTURE) + key), std::ios::binary);
  std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (key == "/index.html") {
    // The fixture must contain these two bytes. If they went missing, `at` would be npos and
    // `replace` would throw, failing the test instead of quietly skipping the repair.
    const auto at = body.find("\xff\xfe");
    // Neither byte can start a UTF-8 sequence, so each becomes its own U+FFFD and two bytes grow
    // to six.
    body.replace(at, 2, "\xEF\xBF\xBD\xEF\xBF\xBD");
  }
  return body;
}

// Sends a request without headers or body to the site bundle. Tests that need another bundle,
// origin or header build the request themselves.
HttpResponse get(std::string url, std::string method = "GET") {
  HttpRequest request;
  request.url = std::move(url);
  request.method = std::move(method);
  return serveAssetRequest(siteBundle(), origin, request);
}

TEST(ServeAssetRequest, AnswersEachUrlWithItsFileAndType) {
  const std::string o(origin);
  struct Case {
    std::string url;
    std::string method;
    std::string contentType;
    std::string file;  // the fixture file whose content is served
  };
  // A fallback changes the body but not the path used for the type. `/missing.svg` therefore gets
  // the document's bytes as image/svg+xml, while `/missing.js` gets text/html because the bytes
  // are recognised first. Lookup is case-sensitive, as `/LOGO.PNG` shows. In `/logo.png%3Fv=1` the
  // question mark is still encoded when the query is cut, so it ends up as part of a name that
  // matches nothing.
  const Case cases[] = {
      // The document: root with or without a slash, by name, and by name without ".html".
      {o, "GET", "text/html", "/index.html"},
      {o + "/", "GET", "text/html", "/index.html"},
      {o + "/index.html", "GET", "text/html", "/index.html"},
      {o + "/index", "GET", "text/html", "/index.html"},
      {o + "/404", "GET", "text/html", "/404.html"},
      {o + "/_not-found/", "GET", "text/html", "/_not-found.html"},
      {o + "/docs", "GET", "text/html", "/docs/index.html"},
      {o + "/docs/", "GET", "text/html", "/docs/index.html"},
      // Paths that name nothing end at the document.
      {o + "/one/two/three", "GET", "text/html", "/index.html"},
      {o + "/missing", "GET", "text/html", "/index.html"},
      {o + "/some.dir/file", "GET", "text/html", "/index.html"},
      {o + "/missing.js", "GET", "text/html", "/index.html"},
      {o + "/missing.txt", "GET", "text/html", "/index.html"},
      {o + "/missing.svg", "GET", "image/svg+xml", "/index.html"},
      {o + "/missing.SVG", "GET", "text/html", "/index.html"},
      {o + "/LOGO.PNG", "GET", "text/html", "/index.html"},
      {o + "/../logo.png", "GET", "text/html", "/index.html"},
      {o + "/logo.png%3Fv=1", "GET", "text/html", "/index.html"},
      {"http://tolvara.localhost.example/logo.png", "GET", "text/html", "/index.html"},
      {"tolvara://localhostx/logo.png", "GET", "text/html", "/index.html"},
      // Query and fragment are cut; decoding comes before the lookup.
      {o + "/favicon.ico?favicon.0x3dzn~oxb6tn.ico", "GET", "image/vnd.microsoft.icon", "/favicon.ico"},
      {o + "/logo.png#top", "GET", "image/png", "/logo.png"},
      {o + "/logo%2Epng", "GET", "image/png", "/logo.png"},
      {o + "//logo.png", "GET", "image/png", "/logo.png"},
      {o + "/%5Clogo.png", "GET", "image/png", "/logo.png"},
      {o + "/./logo.png", "GET", "image/png", "/logo.png"},
      {o + "/with%20space.txt", "GET", "text/plain", "/with space.txt"},
      {o + "/%E1%80%81%E1%80%B1%E1%80%AB%E1%80%84%E1%80%BA%E1%80%B8.txt", "GET", "text/plain",
       "/\xe1\x80\x81\xe1\x80\xb1\xe1\x80\xab\xe1\x80\x84\xe1\x80\xba\xe1\x80\xb8.txt"},
      // The method makes no difference.
      {o + "/logo.png", "POST", "image/png", "/logo.png"},
      {o + "/logo.png", "HEAD", "image/png", "/logo.png"},
      {o + "/logo.png", "BREW", "image/png", "/logo.png"},
      // Each kind of file by its bytes or its name.
      {o + "/scripts/app.js", "GET", "text/javascript", "/scripts/app.js"},
      {o + "/bom.js", "GET", "text/javascript", "/bom.js"},
      {o + "/styles/site.css", "GET", "text/css", "/styles/site.css"},
      {o + "/notes.txt", "GET", "text/plain", "/notes.txt"},
      {o + "/empty.txt", "GET", "text/plain", "/empty.txt"},
      {o + "/data.json", "GET", "application/json", "/data.json"},
      {o + "/file.svg", "GET", "image/svg+xml", "/file.svg"},
      {o + "/fonts/font.ttf", "GET", "application/font-sfnt", "/fonts/font.ttf"},
      {o + "/raw.bin", "GET", "application/octet-stream", "/raw.bin"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = get(c.url, c.method);
    SCOPED_TRACE(c.method + " " + c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "OK");
    // Stops this test before the indexing below if a header is missing.
    ASSERT_EQ(r.headers.size(), 2U);
    // The header order is part of the check: the origin comes first here, while the 500 answer for
    // a missing document has the content type first.
    EXPECT_EQ(r.headers[0].name, "access-control-allow-origin");
    EXPECT_EQ(r.headers[0].value, origin);
    EXPECT_EQ(r.headers[1].name, "content-type");
    EXPECT_EQ(r.headers[1].value, c.contentType);
    EXPECT_EQ(text(r.body), served(c.file));
  }
}

TEST(ServeAssetRequest, IgnoresRequestHeadersAndBody) {
  HttpRequest request;
  request.url = std::string(origin) + "/logo.png";
  request.method = "POST";
  // A server that honoured these would normally answer 206 with ten bytes, or possibly 304. Here
  // the full file with status 200 is expected.
  request.headers = {{"range", "bytes=0-9"}, {"if-none-match", "\"x\""}};
  request.body = {'a', 'b'};
  const HttpResponse r = serveAssetRequest(siteBundle(), origin, request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r.body), served("/logo.png"));
}

TEST(ServeAssetRequest, UsesTheGivenPageOrigin) {
  const std::string devOrigin = "http://127.0.0.1:8080";
  HttpRequest request;
  request.url = devOrigin + "/logo.png";
  const HttpResponse r = serveAssetRequest(siteBundle(), devOrigin, request);
  EXPECT_EQ(r.headers.at(0).value, devOrigin);
  // The image type also proves that the given origin was removed from the URL. Otherwise the
  // lookup would miss and end at the document, which is text/html.
  EXPECT_EQ(r.headers.at(1).value, "image/png");
}

TEST(ServeAssetRequest, WithoutADocumentAnswers500NamingTheLookupPath) {
  struct Case {
    std::string url;
    std::string body;
  };
  const std::string o(origin);
  // The message shows the path after trimming and decoding, not the raw URL. `/nothing/here/`
  // loses both outer slashes, and in the last case %C3%A9 decodes to a valid letter while the lone
  // %FF becomes U+FFFD.
  for (const Case& c :
       {Case{o, "asset not found: index.html"}, Case{o + "/nothing/here/", "asset not found: nothing/here"},
        Case{o + "/caf%C3%A9%FF", "asset not found: caf\xc3\xa9\xef\xbf\xbd"}}) {
    HttpRequest request;
    request.url = c.url;
    const HttpResponse r = serveAssetRequest(noDocumentBundle(), origin, request);
    EXPECT_EQ(r.status, 500) << c.url;
    EXPECT_EQ(r.reason, "Internal Server Error");
    ASSERT_EQ(r.headers.size(), 2U);
    EXPECT_EQ(r.headers[0].name, "content-type");
    EXPECT_EQ(r.headers[0].value, "text/plain");
    EXPECT_EQ(r.headers[1].name, "access-control-allow-origin");
    EXPECT_EQ(r.headers[1].value, origin);
    EXPECT_EQ(text(r.body), c.body);
  }
  // A file that exists is still served from this bundle, so the 500 comes from the failed fallback
  // and not from the missing document as such.
  HttpRequest present;
  present.url = o + "/app.js";
  EXPECT_EQ(serveAssetRequest(noDocumentBundle(), origin, present).status, 200);
}

TEST(ServeAssetRequest, AnOriginThatCannotBeAHeaderGives500) {
  // A line break is not allowed in a header value, so the origin cannot be echoed. The body must
  // name the header that was refused, and the rest of the URL does not matter.
  const std::string badOrigin = "tolvara://local\nhost";
  HttpRequest request;
  request.url = badOrigin + "/logo.png";
  const HttpResponse r = serveAssetRequest(siteBundle(), badOrigin, request);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(text(r.body).find("access-control-allow-origin"), std::string::npos);
}

TEST(ServeAssetRequest, EveryHostileUrlGetsTheDocument) {
  const std::string o(origin);
  std::string slashes(10'000, '/');
  // None of these may fail or reach another file: very long paths, broken escapes, invalid UTF-8,
  // attempts to climb out of the folder, and text that is no URL at all. The string of NUL bytes
  // needs its explicit length, because construction from a plain literal would stop at the first
  // NUL.
  const std::string urls[] = {
      o + "/" + std::string(1 << 20, 'a'),
      o + "/" + std::string(1 << 20, '%'),
      o + "/%FF%FE%C0%80%ED%A0%80",
      o + "/\xff\xfe\xc0",
      o + "/%00",
      o + "/%",
      o + "/%G0",
      o + "/%4",
      o + "/..",
      o + "/../../../etc/passwd",
      o + "/..\\..\\windows",
      o + "\\\\\\",
      o + slashes,
      o + "/" + slashes + "x",
      o + "/%2F%2F%2E%2E%5C",
      "",
      "garbage",
      std::string("\0\0\0", 3),
      "?#",
  };
  for (const std::string& url : urls) {
    const HttpResponse r = get(url);
    // The message is cut to 60 bytes because some of these URLs are over a megabyte long.
    EXPECT_EQ(r.status, 200) << url.substr(0, 60);
    EXPECT_EQ(text(r.body), served("/index.html")) << url.substr(0, 60);
  }
}

TEST(LookupPath, FollowsTheCutTrimDecodeOrder) {
  const std::string o(origin);
  struct Case {
    std::string url;
    std::string lookup;
  };
  // The query or fragment is cut at whichever mark comes first, then one slash is trimmed from
  // each end, and only then are escapes decoded, so an encoded slash survives. A bare `/` is
  // trimmed to nothing and becomes `index.html`, while `//` yields an empty path. Broken escapes
  // stay as written: in `%%41` the first percent sign has no two hex digits after it, so the
  // result is `%A`. A plus sign is not turned into a space.
  const Case cases[] = {
      {o, "index.html"},
      {o + "/", "index.html"},
      {o + "?x=1", "index.html"},
      {"http://elsewhere/logo.png", "index.html"},
      {o + "//", ""},
      {o + "/a//", "a/"},
      {o + "/a/b/", "a/b"},
      {o + "/a?b/#c", "a"},
      {o + "/a#b?c", "a"},
      {o + "/a%2Fb", "a/b"},
      {o + "/%2F", "/"},
      {o + "/%41%4a%4A", "AJJ"},
      {o + "/a+b", "a+b"},
      {o + "/100%", "100%"},
      {o + "/%G0", "%G0"},
      {o + "/%4", "%4"},
      {o + "/%%41", "%A"},
      {o + "/%00", std::string("\0", 1)},
      {o + "/%E1%80", "\xEF\xBF\xBD"},
      {o + "/%E1%80%81", "\xe1\x80\x81"},
      {o + "/x%2F", "x/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookupPathOf(origin, c.url), c.lookup) << c.url;
  }
}

TEST(AssetKey, SplitsAtBothSlashesAndKeepsDotDot) {
  // Empty and `.` segments vanish, and with no segment left the key is a single slash. `..` is
  // kept as an ordinary name and never resolved, so `../a/..` becomes `/../a/..` instead of
  // climbing. Three dots are just another name.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"\\\\", "/"},
      {"index.html", "/index.html"},
      {"a/b", "/a/b"},
      {"a\\b", "/a/b"},
      {"a//b", "/a/b"},
      {"./a/./b/.", "/a/b"},
      {"../a/..", "/../a/.."},
      {"a/.../b", "/a/.../b"},
      {"/.html", "/.html"},
      {"docs/index.html", "/docs/index.html"},
  };
  for (const auto& [input, key] : cases) {
    EXPECT_EQ(assetKeyOf(input), key) << '"' << input << '"';
  }
}

TEST(ContentTypeByName, UsesTheTextAfterTheLastDotExactly) {
  // Without a dot the whole text counts as the suffix, so `css` alone gives text/css. For
  // `some.dir/file` the suffix is `dir/file`, which is unknown. Unknown suffixes give text/html,
  // and so does `a.png`: images of that kind are recognised by their bytes, not by name.
  const std::pair<std::string, std::string> cases[] = {
      {"a.bin", "application/octet-stream"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.png", "text/html"},
      {"a.JS", "text/html"},
      {"a.tar.gz", "text/html"},
      {"some.dir/file", "text/html"},
      {"noext", "text/html"},
      {"css", "text/css"},
      {"a.", "text/html"},
      {"", "text/html"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(contentTypeByName(path), type) << path;
  }
}

TEST(ContentTypeOf, SniffsFirstExceptForSvgPathsAndPlainText) {
  const std::vector<std::uint8_t> html = {'<', 'h', 't', 'm', 'l', '>'};
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a};
  const std::vector<std::uint8_t> bomText = {0xEF, 0xBB, 0xBF, 'h', 'i'};
  const std::vector<std::uint8_t> plain = {'h', 'i'};
  struct Case {
    // Points at one of the vectors in this test, so they have to outlive the table.
    const std::vector<std::uint8_t>* body;
    std::string path;
    std::string type;
  };
  // An empty body offers nothing to recognise, so the name decides.
  const std::vector<std::uint8_t> none;
  // The exact suffix `svg` wins even over PNG bytes, but `SVG` does not. Text with a byte order
  // mark is still only plain text to the sniffer, so `a.js` keeps its type by name.
  const Case cases[] = {
      {&html, "x.svg", "image/svg+xml"}, {&html, "x.SVG", "text/html"},    {&html, "x.js", "text/html"},
      {&png, "a.txt", "image/png"},      {&png, "a.svg", "image/svg+xml"}, {&bomText, "a.js", "text/javascript"},
      {&plain, "a.txt", "text/plain"},   {&none, "a.css", "text/css"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentTypeOf(*c.body, c.path), c.type) << c.path;
  }
}

TEST(RepairUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  // A truncated but so far valid sequence such as E1 80 becomes one mark. In ED A0 80 the second
  // byte is not allowed after ED, so each of the three bytes gets its own mark; F4 90 80 80 gives
  // four for the same reason. One literal is split before the `A` because a hex escape would
  // otherwise take it in as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xe1\x80\x81\xf0\x9f\x98\x80", "\xe1\x80\x81\xf0\x9f\x98\x80"},
      {"\xff", r},
      {"\xc0\x80", r + r},
      {"\xe1\x80", r},
      {"\xe1\x80"
       "A",
       r + "A"},
      {"\xed\xa0\x80", r + r + r},
      {"\xe0\x80\x80", r + r + r},
      {"\xf0\x90\x80", r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\xf5", r},
      // The worked example of the Unicode Standard (chapter 3, U+FFFD substitution).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(repairUtf8(std::string_view(input)), output);
  }
}

// The program's own page: every file gets the type its kind calls for, and that type comes from
// the sniffer for the kinds it recognises and from the name for the rest, so no signature of the
// sniffer misreads one of them. A file of a kind not listed here needs a decision, so it fails.
TEST(PageBundle, EveryFileIsServedWithTheTypeOfItsKind) {
  struct Kind {
    std::string type;
    // True if the bytes alone must yield the type; false if the sniffer must stay silent or say
    // plain text, leaving the choice to the name.
    bool bySniffing;
  };
  const std::map<std::string, Kind> kindOfSuffix = {{"html", {"text/html", true}},
                                                    {"js", {"text/javascript", false}},
                                                    {"css", {"text/css", false}},
                                                    {"txt", {"text/plain", false}},
                                                    {"json", {"application/json", false}},
                                                    {"svg", {"image/svg+xml", false}},
                                                    {"png", {"image/png", true}},
                                                    {"ico", {"image/vnd.microsoft.icon", true}},
                                                    {"ttf", {"application/font-sfnt", true}}};
  const AssetBundle& page = pageBundle();
  ASSERT_NE(page.find("/index.html"), nullptr);
  std::set<std::string> suffixesSeen;
  for (const AssetEntry& entry : page.slots) {
    const std::string key(entry.key);
    // For a key without a dot, `rfind` gives npos and adding 1 wraps to 0. The suffix is then the
    // whole key, which the map lacks, so the file is reported as unknown.
    const std::string suffix = key.substr(key.rfind('.') + 1);
    suffixesSeen.insert(suffix);
    HttpRequest request;
    // The key is not percent-encoded, so one containing `?`, `#` or a valid escape would be looked
    // up under another path.
    request.url = std::string(origin) + key;
    const HttpResponse r = serveAssetRequest(page, origin, request);
    EXPECT_EQ(r.status, 200) << key;
    const auto loaded = page.load(key);
    ASSERT_TRUE(loaded.ok()) << key;
    // Rules out a silent fallback to the document. It also requires the page's HTML to be valid
    // UTF-8 already, since replaced bytes would make the two bodies differ.
    EXPECT_EQ(r.body, *loaded) << key;
    const auto kind = kindOfSuffix.find(suffix);
    if (kind == kindOfSuffix.end()) {
      // A non-fatal failure followed by `continue`, so a single run reports each file of an
      // unknown kind.
      ADD_FAILURE() << key << ": a kind of file this test does not know; add its type";
      continue;
    }
    EXPECT_EQ(r.headers.at(1).value, kind->second.type) << key;
    if (suffix == "svg") continue;  // never sniffed
    const auto sniffed = sniffContentType(*loaded);
    if (kind->second.bySniffing) {
      // Comparing whole optionals lets an unrecognised file fail cleanly, without reading an empty
      // value.
      EXPECT_EQ(sniffed, std::optional<std::string_view>(kind->second.type)) << key;
    } else {
      // Plain text is accepted because `contentTypeOf` then goes by the name. The message is built
      // only on failure, when `sniffed` does hold a value.
      EXPECT_TRUE(!sniffed || *sniffed == "text/plain")
          << key << " is sniffed as " << *sniffed << " though its name decides";
    }
  }
  // The page's own kinds of file are all there, so the checks above ran over each of them.
  for (const char* suffix : {"html", "js", "css", "json", "png", "ico", "ttf"}) {
    EXPECT_EQ(suffixesSeen.count(suffix), 1U) << "no ." << suffix << " file in the page bundle";
  }
}

}  // namespace
}  // namespace tolvara
