#pragma once
// Absolute URLs as the host needs them: origin checks, link scopes, configured addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace tolvara::host {

// An absolute URL split into its parts; scheme and host are lower case.
struct Url {
  std::string scheme;                  // without ":"
  bool hasAuthority = false;           // "//" followed the scheme
  std::string userInfo;
  std::string host;                    // IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;   // absent when not written or the scheme's default
  std::string path;                    // "/" when an authority is present and no path written
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  // The URL as text, in the normal form the parser produces.
  [[nodiscard]] std::string text() const;
  // scheme "://" host [":" port], or "null" for URLs without a host.
  [[nodiscard]] std::string origin() const;
  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL; an error names what is wrong. Never throws.
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

}  // namespace tolvara::host
