#include "assets/protocol.hpp"

#include <array>
#include <utility>

#include "assets/sniffer.hpp"
#include "assets/utf8.hpp"

namespace tolvara {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

AssetResponse errorResponse(std::string_view pageOrigin, std::string_view message) {
  AssetResponse r;
  r.status = 500;
  r.reason = "Internal Server Error";
  r.headers = {{"content-type", "text/plain"},
               {"access-control-allow-origin", std::string(pageOrigin)}};
  r.body.assign(message.begin(), message.end());
  return r;
}

}  // namespace

std::string lookupPathOf(std::string_view pageOrigin, std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.starts_with(pageOrigin)) {
    path.remove_prefix(pageOrigin.size());
  } else {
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
  const std::string_view suffix =
      dot == std::string_view::npos ? lookupPath : lookupPath.substr(dot + 1);
  for (const auto& [name, type] : table) {
    if (!name.empty() && name == suffix) return type;
  }
  return "text/html";
}

std::string contentTypeOf(std::span<const std::uint8_t> body, std::string_view lookupPath) {
  if (!endsWith(lookupPath, ".svg")) {
    const auto sniffed = sniffContentType(body);
    if (sniffed && *sniffed != "text/plain") {
      return std::string(*sniffed);
    }
  }
  return std::string(contentTypeByName(lookupPath));
}

std::variant<ServedAsset, AssetError> resolveAsset(const AssetBundle& bundle,
                                                   std::string_view lookupPath) {
  const std::string path(lookupPath);
  const std::array<std::string, 4> candidates = {assetKeyOf(path), assetKeyOf(path + ".html"),
                                                 assetKeyOf(path + "/index.html"),
                                                 std::string("/index.html")};
  for (const std::string& key : candidates) {
    auto loaded = bundle.load(key);
    if (!loaded) continue;
    ServedAsset served;
    if (endsWith(key, ".html")) {
      const std::string text = repairUtf8(std::span<const std::uint8_t>(*loaded));
      served.body.assign(text.begin(), text.end());
    } else {
      served.body = std::move(*loaded);
    }
    served.contentType = contentTypeOf(served.body, lookupPath);
    return served;
  }
  return AssetError{"asset not found: " + path};
}

AssetResponse serveAssetRequest(const AssetBundle& bundle, std::string_view pageOrigin,
                                const AssetRequest& request) {
  const std::string lookupPath = lookupPathOf(pageOrigin, request.url);
  auto resolved = resolveAsset(bundle, lookupPath);
  if (auto* error = std::get_if<AssetError>(&resolved)) {
    return errorResponse(pageOrigin, error->message);
  }
  auto& served = std::get<ServedAsset>(resolved);
  if (!isSendableHeaderValue(pageOrigin)) {
    return errorResponse(pageOrigin, "invalid header value for access-control-allow-origin");
  }
  if (!isSendableHeaderValue(served.contentType)) {
    return errorResponse(pageOrigin, "invalid header value for content-type");
  }
  AssetResponse r;
  r.status = 200;
  r.reason = "OK";
  r.headers = {{"access-control-allow-origin", std::string(pageOrigin)},
               {"content-type", std::move(served.contentType)}};
  r.body = std::move(served.body);
  return r;
}

bool isSendableHeaderValue(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b < 0x7f))) return false;
  }
  return true;
}

std::vector<HttpHeader> sendableHeaders(std::span<const HttpHeader> headers) {
  std::vector<HttpHeader> out;
  for (const HttpHeader& h : headers) {
    if (isSendableHeaderValue(h.value)) out.push_back(h);
  }
  return out;
}

std::string headerText(std::span<const HttpHeader> headers) {
  std::string text;
  for (const HttpHeader& h : headers) {
    if (isSendableHeaderValue(h.value)) text += h.name + ": " + h.value + "\n";
  }
  return text;
}

std::string_view reasonPhraseOf(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "OK";
  }
}

}  // namespace tolvara
