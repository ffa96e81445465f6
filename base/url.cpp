#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace tolvara {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that isHexDigit accepts. Decimal and octal digits work too, which is why
// parseIpv4Number can use it for all three radixes.
unsigned hexValue(char c) {
  if (isDigit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(asciiLower(c) - 'a' + 10);
}

// The schemes whose URLs always have a host and a hierarchical path.
bool isSpecial(std::string_view scheme) {
  // The comparison is exact, so the scheme must already be in lower case. The answer also decides
  // whether a backslash counts as a slash, whether the host is read as a domain, and whether a
  // missing path becomes "/".
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// parseUrl drops a written port equal to this one. A scheme without a default gives nullopt, which
// no port number equals, so its written port is kept.
std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The percent-encode sets, as tests on one byte. Bytes of non-ASCII characters are in all of them.
bool inC0ControlSet(unsigned char b) { return b < 0x20 || b > 0x7e; }
// "%" is in none of these sets, so an escape already in the text is not encoded twice: "%20" stays
// "%20" and does not become "%2520".
bool inFragmentSet(unsigned char b) {
  return inC0ControlSet(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool inQuerySet(unsigned char b) {
  return inC0ControlSet(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
// Only special schemes encode the apostrophe: the query "a='b'" becomes "a=%27b%27" under https
// and stays as written under a custom scheme.
bool inSpecialQuerySet(unsigned char b) { return inQuerySet(b) || b == '\''; }
bool inPathSet(unsigned char b) { return inQuerySet(b) || b == '?' || b == '`' || b == '{' || b == '}'; }
// Covers the delimiters of the authority, so an "@" inside a password is stored as "%40" and
// cannot shift the start of the host when text() is parsed again.
bool inUserinfoSet(unsigned char b) {
  return inPathSet(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|';
}

bool isValidUtf8(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = utf8StepAt(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

// Host characters that end or break a URL's structure.
bool isForbiddenHostByte(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// parseHost applies this after percent-decoding, so a "%" still present comes from a broken escape
// or from "%25" and is refused.
bool isForbiddenDomainByte(unsigned char b) { return isForbiddenHostByte(b) || b <= 0x1f || b == '%' || b == 0x7f; }

// One part of a dotted IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values beyond 2^32
// are held at 2^32 + 1, which every caller refuses.
std::optional<std::uint64_t> parseIpv4Number(std::string_view part) {
  // An empty part is an error, so "1..2" is no address. A bare "0x" is different: no digits remain
  // after the prefix and the value is 0.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  constexpr std::uint64_t tooLarge = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : part) {
    const bool ok = radix == 16 ? isHexDigit(c) : radix == 10 ? isDigit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + hexValue(c);
    // Capping at each digit keeps the 64-bit value from wrapping, however long the part is; a
    // wrapped value could look like a small, valid number.
    if (value > tooLarge) value = tooLarge;
  }
  return value;
}

// Returns at least one part, so callers may use back() directly: "" gives one empty part and
// "a.b." gives "a", "b" and "". The parts are views into `text`, which must outlive them.
std::vector<std::string_view> splitOnDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A domain whose last label is a number is meant as an IPv4 address ("127.1", "0x7f.0.0.1").
bool endsInANumber(std::string_view domain) {
  std::vector<std::string_view> parts = splitOnDots(domain);
  // A single trailing dot is ignored, so "127.0.0.1." still counts as an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parseIpv4Number(last).has_value();
}

Result<std::string> parseIpv4(std::string_view domain) {
  std::vector<std::string_view> parts = splitOnDots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("URL has an invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parseIpv4Number(part);
    if (!number) return fail("URL has an invalid IPv4 address");
    numbers.push_back(*number);
  }
  // Only the last part may exceed 255, because it fills all the bytes the other parts leave.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("URL has an invalid IPv4 address");
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return fail("URL has an invalid IPv4 address");
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

// The text between the brackets of an IPv6 literal, to its normal form (lower-case hex, no
// leading zeros, the first longest run of zero pieces compressed).
Result<std::string> parseIpv6(std::string_view text) {
  const auto invalid = [] { return fail("URL has an invalid IPv6 address"); };
  // Starts as all zeros, since the pieces that "::" stands for are never written.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the first piece after "::". The "::" itself uses up one piece, so it stands for at
  // least one zero.
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // Reading past the end yields '\0', which matches none of the characters tested below, so
  // looking ahead needs no bounds check of its own.
  const auto c = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  if (c(at) == ':') {
    if (c(at + 1) != ':') return invalid();
    at += 2;
    compress = ++piece;
  }
  while (at < text.size()) {
    if (piece == 8) return invalid();
    if (c(at) == ':') {
      // A second "::" would leave open how many zeros each of them stands for.
      if (compress) return invalid();
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at < text.size() && isHexDigit(c(at))) {
      value = value * 16 + hexValue(c(at));
      ++at;
      ++length;
    }
    if (c(at) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid();
      // The digits just read as hexadecimal are really the first decimal number, so step back and
      // read them again. The address needs two free pieces, hence the limit of 6.
      at -= length;
      if (piece > 6) return invalid();
      int numbersSeen = 0;
      while (at < text.size()) {
        std::optional<unsigned> ipv4Piece;
        if (numbersSeen > 0) {
          if (c(at) == '.' && numbersSeen < 4) {
            ++at;
          } else {
            return invalid();
          }
        }
        if (!isDigit(c(at))) return invalid();
        while (at < text.size() && isDigit(c(at))) {
          const unsigned digit = static_cast<unsigned>(c(at) - '0');
          if (!ipv4Piece) {
            ipv4Piece = digit;
          } else if (*ipv4Piece == 0) {
            return invalid();
          } else {
            ipv4Piece = *ipv4Piece * 10 + digit;
          }
          if (*ipv4Piece > 255) return invalid();
          ++at;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++piece;
      }
      if (numbersSeen != 4) return invalid();
      break;
    }
    if (c(at) == ':') {
      ++at;
      // A single ":" at the end has no piece after it. In "1::" a second colon follows, so this
      // test does not catch it.
      if (at == text.size()) return invalid();
    } else if (at < text.size()) {
      return invalid();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end. "1::2" is read as 1, 0, 2 with compress 2 and
    // piece 3; one swap puts the 2 at index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }

  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> runStart;
  // Starting at 1 means a lone zero piece is not compressed, and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t runLength = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignoreZero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignoreZero && address[i] == 0) continue;
    ignoreZero = false;
    if (runStart == i) {
      // A piece before the run has already written its own ":", so one more completes the "::"; at
      // index 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignoreZero = true;
      continue;
    }
    std::string hex;
    for (unsigned v = address[i];; v >>= 4) {
      hex.insert(hex.begin(), digits[v & 0xf]);
      if (v < 16) break;
    }
    out += hex;
    if (i != 7) out += ':';
  }
  return out;
}

// Brackets mean IPv6 under any scheme. Otherwise the scheme decides between an opaque host and a
// domain, and a domain may still turn out to be an IPv4 address.
Result<std::string> parseHost(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return fail("URL has an unclosed IPv6 address");
    auto address = parseIpv6(text.substr(1, text.size() - 2));
    if (!address) return fail(address.error());
    return "[" + address.value() + "]";
  }
  if (!special) {
    // Any other scheme's host is opaque: kept as written, non-ASCII bytes percent-encoded.
    for (char c : text) {
      if (c != '%' && isForbiddenHostByte(static_cast<unsigned char>(c))) {
        return fail("URL host contains an invalid character");
      }
    }
    return percentEncoded(text, inC0ControlSet);
  }
  // Decoding comes before the checks so that they see the real characters: "EX%41MPLE" becomes
  // "example", while "a%2Fb" becomes "a/b" and is refused below.
  const std::string domain = asciiLower(percentDecode(text));
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return fail("URL host is not ASCII (international names are not supported)");
  }
  for (std::string_view label : splitOnDots(domain)) {
    if (label.starts_with("xn--")) return fail("URL host has an international (xn--) label, which is not supported");
  }
  for (char c : domain) {
    if (isForbiddenDomainByte(static_cast<unsigned char>(c))) return fail("URL host contains an invalid character");
  }
  // There is no way back from here to a plain name: a domain such as "a.300" is an error because
  // parseIpv4 refuses it.
  if (endsInANumber(domain)) return parseIpv4(domain);
  return domain;
}

// ".", "..", and their percent-encoded spellings name no segment of their own.
bool isSingleDot(std::string_view s) { return s == "." || equalsIgnoringAsciiCase(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsIgnoringAsciiCase(s, ".%2e") || equalsIgnoringAsciiCase(s, "%2e.") ||
         equalsIgnoringAsciiCase(s, "%2e%2e");
}

// The segments of a hierarchical path (the text after its first "/"), dot segments resolved.
std::string parsePath(std::string_view text, bool special) {
  std::vector<std::string> segments;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find_first_of(special ? "/\\" : "/", start);
    const bool last = end == std::string_view::npos;
    const std::string segment = percentEncoded(text.substr(start, last ? std::string_view::npos : end - start),
                                               inPathSet);
    // ".." at the root removes nothing, so "a/../../b" gives "/b". A dot segment at the end leaves
    // an empty segment, which keeps the closing slash: "a/b/.." gives "/a/".
    if (isDoubleDot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (isSingleDot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

// Empty text would give 0, so parseUrl calls this only when something follows the colon. Leading
// zeros are accepted: "0080" is 80. The limit is tested per digit, so `value` cannot overflow.
Result<std::uint16_t> parsePort(std::string_view text) {
  unsigned long value = 0;
  for (char c : text) {
    if (!isDigit(c)) return fail("URL has an invalid port number");
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return fail("URL has an invalid port number");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string percentEncoded(std::string_view text, bool (*inSet)(unsigned char)) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (inSet(b)) {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Url::text() const {
  std::string out = scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!userInfo.empty()) out += userInfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without a host, a path whose first segment is empty would read back as a host.
    out += "/.";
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
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return fail("URL contains a space or control character");
  }
  if (!isValidUtf8(text)) return fail("URL is not valid UTF-8");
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
  url.scheme = asciiLower(schemeText);
  const bool special = isSpecial(url.scheme);
  if (url.scheme == "file") return fail("URL scheme file is not supported");
  std::string_view rest = text.substr(colon + 1);

  // Where the fragment and the query begin; neither holds the other's start.
  const auto hash = rest.find('#');
  // The fragment must go first: in "a#b?c" the "?" belongs to the fragment and starts no query.
  if (hash != std::string_view::npos) {
    url.fragment = percentEncoded(rest.substr(hash + 1), inFragmentSet);
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percentEncoded(rest.substr(question + 1), special ? inSpecialQuerySet : inQuerySet);
    rest = rest.substr(0, question);
  }

  // Special schemes have a host even without slashes: "http:example.org" reads example.org as the
  // host.
  const bool hasAuthority = special || rest.starts_with("//");
  if (hasAuthority) {
    url.hasAuthority = true;
    // Any run of slashes (and, in http and the like, backslashes) introduces the host.
    const std::string_view slashes = special ? "/\\" : "/";
    if (special) {
      // When nothing but slashes follows, the search gives npos; std::min turns that into the full
      // length, and the empty host is reported below.
      rest.remove_prefix(std::min(rest.find_first_not_of(slashes), rest.size()));
    } else {
      rest.remove_prefix(2);
    }
    const auto end = rest.find_first_of(slashes);
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

    // The last "@" ends the credentials; the first ":" in them ends the user name.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      // Earlier "@" signs belong to the credentials: "u@v@h" gives the user name "u%40v" and the
      // host "h".
      const std::string_view credentials = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return fail("URL has credentials but no host");
      const auto split = credentials.find(':');
      url.userInfo = percentEncoded(credentials.substr(0, split), inUserinfoSet);
      if (split != std::string_view::npos) {
        const std::string password = percentEncoded(credentials.substr(split + 1), inUserinfoSet);
        // An empty password loses its colon too, so "u:@h" and "u@h" give the same userInfo.
        if (!password.empty()) url.userInfo += ":" + password;
      }
    }

    // The host ends at the first ":" outside brackets; what follows is the port.
    std::size_t portColon = std::string_view::npos;
    bool insideBrackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == ':' && !insideBrackets) {
        portColon = i;
        break;
      }
      if (authority[i] == '[') insideBrackets = true;
      if (authority[i] == ']') insideBrackets = false;
    }
    const std::string_view hostText = authority.substr(0, portColon);
    // Only a scheme that is not special may leave the host empty, and then only without a port
    // colon.
    if (hostText.empty() && (special || portColon != std::string_view::npos)) return fail("URL has an empty host");
    auto host = parseHost(hostText, special);
    if (!host) return fail(host.error());
    url.host = std::move(host.value());
    if (portColon != std::string_view::npos && portColon + 1 < authority.size()) {
      auto port = parsePort(authority.substr(portColon + 1));
      if (!port) return fail(port.error());
      if (port.value() != defaultPort(url.scheme)) url.port = port.value();
    }

    // The path after the host: http and the like always have one, other schemes only if written.
    if (special || !rest.empty()) {
      if (!rest.empty()) rest.remove_prefix(1);
      url.path = parsePath(rest, special);
    }
  } else if (rest.starts_with('/')) {
    url.path = parsePath(rest.substr(1), false);
  } else {
    // An opaque path ("mailto:someone@example.org"), taken as written.
    url.path = percentEncoded(rest, inC0ControlSet);
  }
  return url;
}

}  // namespace tolvara
