#include "host/glob.hpp"

#include <cstddef>
#include <optional>

namespace tolvara::host {
namespace {

// Matches one character against the set starting at pattern[at] == '['. Returns the position
// after the set and whether it matched, or nothing if the set is unclosed.
struct SetMatch {
  std::size_t next;
  bool matched;
};

std::optional<SetMatch> matchSet(std::string_view pattern, std::size_t at, char c) {
  std::size_t i = at + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    const char lo = pattern[i];
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const char hi = pattern[i + 2];
      const auto uc = static_cast<unsigned char>(c);
      if (static_cast<unsigned char>(lo) <= uc && uc <= static_cast<unsigned char>(hi)) matched = true;
      i += 3;
    } else {
      if (lo == c) matched = true;
      ++i;
    }
  }
  if (i >= pattern.size()) return std::nullopt;
  return SetMatch{i + 1, matched != negate};
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // Where to resume after the last "*": pattern after the star, and the text position it covers to.
  std::optional<std::size_t> starPattern;
  std::size_t starText = 0;

  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        starPattern = ++p;
        starText = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        if (const auto set = matchSet(pattern, p, text[t])) {
          if (set->matched) {
            p = set->next;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (!starPattern) return false;
    p = *starPattern;
    t = ++starText;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace tolvara::host
