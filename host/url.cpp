#include "host/url.hpp"

#include <charconv>

namespace tolvara::host {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Schemes not listed have no default, so a port written with them is always kept.
std::optional<std::uint16_t> defaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string Url::text() const {
  std::string out = scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!userInfo.empty()) out += userInfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (!hasAuthority || host.empty()) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Result<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets them pass.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return fail("URL contains a space or control character");
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("URL has no scheme");
  const std::string_view schemeText = text.substr(0, colon);
  if (!isAlpha(schemeText[0])) return fail("URL scheme must begin with a letter");
  for (char c : schemeText) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return fail("URL scheme contains an invalid character");
    }
  }
  Url url;
  url.scheme = lowered(schemeText);
  std::string_view rest = text.substr(colon + 1);

  if (rest.starts_with("//")) {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The last "@" ends the user info: "a@b@host" gives "a@b" and "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view hostText = authority;
    std::string_view portText;
    // Colons inside the brackets belong to the address: "[::1]:8080" gives host "[::1]" and port
    // text "8080".
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return fail("URL has an unclosed IPv6 address");
      hostText = authority.substr(0, close + 1);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return fail("URL has text after its IPv6 address");
        portText = after.substr(1);
      }
    } else if (const auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      hostText = authority.substr(0, pc);
      portText = authority.substr(pc + 1);
    }
    for (char c : hostText) {
      if (c == '%' || c == '\\' || c == '<' || c == '>' || c == '^' || c == '|') {
        return fail("URL host contains an invalid character");
      }
    }
    url.host = lowered(hostText);
    if (url.host.empty() && (url.scheme == "http" || url.scheme == "https")) {
      return fail("URL has an empty host");
    }
    if (!portText.empty()) {
      unsigned value = 0;
      const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
      // The end check rejects "80x", where the conversion stops early; 70000 converts but exceeds
      // the range.
      if (ec != std::errc{} || ptr != portText.data() + portText.size() || value > 65535) {
        return fail("URL has an invalid port number");
      }
      url.port = static_cast<std::uint16_t>(value);
      if (url.port == defaultPort(url.scheme)) url.port.reset();
    }
  }

  // The fragment goes first because a "?" behind "#" belongs to it: "/a#b?c" has the fragment
  // "b?c" and no query.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = std::string(rest);
  if (url.hasAuthority && url.path.empty()) url.path = "/";
  if (!url.hasAuthority && url.path.empty()) return fail("URL has nothing after its scheme");
  return url;
}

}  // namespace tolvara::host
