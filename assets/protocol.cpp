/*
 * Turns a request URL into a response built from the asset bundle. serveAssetRequest reduces the
 * URL to a lookup path, resolveAsset tries bundle keys derived from that path until one loads, and
 * the content type is then picked from the loaded bytes or the path's suffix. A failed lookup
 * comes back as a response too, so the caller has one result type to handle.
 */
#include "assets/protocol.hpp"

#include <array>
#include <utility>

#include "assets/sniffer.hpp"
#include "base/utf8.hpp"

namespace tolvara {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The allow-origin header is set on errors as well, because a browser withholds a cross-origin
// response without it from the page's scripts.
HttpResponse errorResponse(std::string_view pageOrigin, std::string_view message) {
  HttpResponse r;
  r.status = 500;
  r.reason = "Internal Server Error";
  r.headers = {{"content-type", "text/plain"}, {"access-control-allow-origin", std::string(pageOrigin)}};
  r.body.assign(message.begin(), message.end());
  return r;
}

}  // namespace

std::string lookupPathOf(std::string_view pageOrigin, std::string_view url) {
  // The cut comes before decoding, so an encoded "%3F" stays in the path: "/a%3Fb?x=1" gives
  // "a?b".
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.starts_with(pageOrigin)) {
    path.remove_prefix(pageOrigin.size());
  } else {
    // A URL that does not start with the origin ends up as an empty path and so asks for
    // "index.html".
    path = {};
  }
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  std::string decoded = repairUtf8(percentDecode(path));
  if (decoded.empty()) {
    return "index.html";
  }
  if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  return decoded;
}

std::string assetKeyOf(std::string_view text) {
  std::string key;
  std::size_t start = 0;
  // The bound is inclusive so that empty text still makes one pass; the last segment sets start to
  // size + 1, which ends the loop. "a\.//b" gives "/a/b".
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string_view contentTypeByName(std::string_view lookupPath) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> table = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"", "text/html"},
  }};
  const std::size_t dot = lookupPath.rfind('.');
  // The last dot may lie in a directory name: "v1.2/readme" has the suffix "2/readme" and gets the
  // default type.
  const std::string_view suffix = dot == std::string_view::npos ? lookupPath : lookupPath.substr(dot + 1);
  for (const auto& [name, type] : table) {
    if (!name.empty() && name == suffix) return type;
  }
  return "text/html";
}

std::string contentTypeOf(std::span<const std::uint8_t> body, std::string_view lookupPath) {
  // An SVG that opens with an XML declaration would be sniffed as "text/xml", so its suffix
  // decides instead.
  if (!endsWith(lookupPath, ".svg")) {
    const auto sniffed = sniffContentType(body);
    if (sniffed && *sniffed != "text/plain") {
      return std::string(*sniffed);
    }
  }
  return std::string(contentTypeByName(lookupPath));
}

Result<ServedAsset> resolveAsset(const AssetBundle& bundle, std::string_view lookupPath) {
  const std::string path(lookupPath);
  // "docs" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html", tried in that order.
  const std::array<std::string, 4> candidates = {assetKeyOf(path), assetKeyOf(path + ".html"),
                                                 assetKeyOf(path + "/index.html"), std::string("/index.html")};
  for (const std::string& key : candidates) {
    auto loaded = bundle.load(key);
    if (!loaded) continue;
    ServedAsset served;
    // The key that loaded is tested, not the requested path, so "docs" served from "/docs.html" is
    // repaired too.
    if (endsWith(key, ".html")) {
      const std::string text = repairUtf8(std::span<const std::uint8_t>(*loaded));
      served.body.assign(text.begin(), text.end());
    } else {
      served.body = std::move(*loaded);
    }
    // This must follow the repair, since the served bytes are the ones sniffed. The suffix used is
    // that of the requested path, even when a fallback key loaded.
    served.contentType = contentTypeOf(served.body, lookupPath);
    return served;
  }
  return fail("asset not found: " + path);
}

HttpResponse serveAssetRequest(const AssetBundle& bundle, std::string_view pageOrigin, const HttpRequest& request) {
  const std::string lookupPath = lookupPathOf(pageOrigin, request.url);
  auto resolved = resolveAsset(bundle, lookupPath);
  if (!resolved) return errorResponse(pageOrigin, resolved.error());
  ServedAsset& served = resolved.value();
  if (!isSendableHeaderValue(pageOrigin)) {
    return errorResponse(pageOrigin, "invalid header value for access-control-allow-origin");
  }
  // Checked before the type is moved into the headers below, which leaves the string unusable.
  if (!isSendableHeaderValue(served.contentType)) {
    return errorResponse(pageOrigin, "invalid header value for content-type");
  }
  HttpResponse r;
  r.status = 200;
  r.reason = "OK";
  r.headers = {{"access-control-allow-origin", std::string(pageOrigin)}, {"content-type", std::move(served.contentType)}};
  r.body = std::move(served.body);
  return r;
}

}  // namespace tolvara
