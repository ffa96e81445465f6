#pragma once
// Absolute URLs as the host needs them: origin checks, link scopes, configured addresses. Parsed
// by the WHATWG URL rules, so the host reads an address the way the web engine does; a few kinds
// of input the host never needs are refused rather than guessed at (see parseUrl).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvara {

// `text` with every byte for which `inSet` holds written as "%XX" (upper-case hex digits).
[[nodiscard]] std::string percentEncoded(std::string_view text, bool (*inSet)(unsigned char));

// An absolute URL split into its parts, each in the serialized form of the WHATWG rules: scheme
// lower case; http(s), ws(s) and ftp hosts lower case, IP addresses in their normal form; other
// schemes' hosts as written; characters outside each part's set percent-encoded.
struct Url {
  std::string scheme;                   // without ":"
  bool hasAuthority = false;            // the URL has a host (possibly empty): "//" follows the scheme
  std::string userInfo;                 // user name [":" password], empty when there are none
  std::string host;                     // IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;    // absent when not written or the scheme's default
  std::string path;                     // "/"-separated segments, or an opaque path ("mailto:a@b")
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The URL as text (the WHATWG serialization); parsing it again gives an equal Url.
  [[nodiscard]] std::string text() const;
  // scheme "://" host [":" port], or "null" for URLs without a host. Custom schemes get a tuple
  // origin too, as the web engines give our own page schemes.
  [[nodiscard]] std::string origin() const;
  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL by the WHATWG rules (no base URL); an error names what is wrong. Never
// throws. Where the rules would accept it, refuses: spaces and control characters anywhere (the
// rules strip or drop them), text that is not UTF-8, "file" URLs, and international host names.
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

}  // namespace tolvara
