#include "base/glob.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/utf8.hpp"

namespace tolvara {
namespace {

// "?" and "[...]" stand for one character, not one byte: both texts are matched as code points.
// A byte that is not part of valid UTF-8 becomes a value above the Unicode range of its own, so
// it still matches only itself.
std::vector<char32_t> codePoints(std::string_view text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8StepAt(bytes, i);
    if (step.valid) {
      out.push_back(step.codePoint);
      i += step.length;
    } else {
      out.push_back(0x110000u + bytes[i]);
      ++i;
    }
  }
  return out;
}

using Text = std::vector<char32_t>;

// Matches one character against the set starting at pattern[at] == '['. Returns the position
// after the set and whether it matched, or nothing if the set is unclosed.
struct SetMatch {
  std::size_t next;
  bool matched;
};

std::optional<SetMatch> matchSet(const Text& pattern, std::size_t at, char32_t c) {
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
    const char32_t lo = pattern[i];
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      if (lo <= c && c <= pattern[i + 2]) matched = true;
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

bool globMatch(std::string_view patternText, std::string_view textText) {
  const Text pattern = codePoints(patternText);
  const Text text = codePoints(textText);
  std::size_t p = 0;
  std::size_t t = 0;
  // Where to resume after the last "*": pattern after the star, and the text position it covers to.
  std::optional<std::size_t> starPattern;
  std::size_t starText = 0;

  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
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

}  // namespace tolvara
