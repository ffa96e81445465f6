/*
 * Parses a semantic version by cutting the text apart and checking each piece. The build metadata
 * is cut off first, then the pre-release, and what remains must be three numbers. Numbers and
 * identifier lists have their own helpers, and the first failure ends the parse with its message,
 * so a caller gets a complete version or an error.
 */
#include <charconv>
#include <string>

#include "config/config.hpp"

namespace tolvara {
namespace {

bool isAlnumOrHyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well; both callers rule that out first.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts "0" but refuses "01".
Result<std::uint64_t> numberPart(std::string_view text, const char* name) {
  if (text.empty()) return fail(std::string("version has an empty ") + name + " number");
  if (!allDigits(text)) return fail(std::string("version's ") + name + " number has a non-digit: " + std::string(text));
  if (text.size() > 1 && text[0] == '0') {
    return fail(std::string("version's ") + name + " number has a leading zero: " + std::string(text));
  }
  std::uint64_t value = 0;
  // With only digits left, a failure here can only mean overflow: 18446744073709551615 is the last
  // value that fits.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) {
    return fail(std::string("version's ") + name + " number is too large: " + std::string(text));
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros.
Result<std::vector<std::string>> identifiers(std::string_view text, const char* what, bool numericRule) {
  // For "rc.1" the first pass takes "rc" and moves the start to 3, the second takes "1" and finds
  // no further dot.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start,
                                              dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty list, a leading or trailing dot and two dots in a row.
    if (part.empty()) return fail(std::string("version has an empty ") + what + " identifier");
    for (char c : part) {
      if (!isAlnumOrHyphen(c)) {
        return fail(std::string("version's ") + what + " identifier has an invalid character: " + std::string(part));
      }
    }
    // Refuses "01" but lets "0" and "01a" through, since the latter is not numeric.
    if (numericRule && part.size() > 1 && part[0] == '0' && allDigits(part)) {
      return fail(std::string("version's ") + what + " identifier has a leading zero: " + std::string(part));
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Result<SemVer> parseSemVer(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  // The flags tell "1.0.0-", an error for its empty identifier, from "1.0.0", which has no
  // pre-release.
  bool hasPre = false;
  bool hasBuild = false;
  // Must come before the search for a hyphen, because build metadata may contain one: "1.0.0+a-b"
  // has no pre-release. A second plus stays in the metadata and is refused there as an invalid
  // character.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    hasBuild = true;
  }
  if (const auto minus = core.find('-'); minus != std::string_view::npos) {
    pre = core.substr(minus + 1);
    core = core.substr(0, minus);
    hasPre = true;
  }
  // Exactly two dots are required; those of the other parts are already cut away.
  const auto dot1 = core.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? std::string_view::npos : core.find('.', dot1 + 1);
  if (dot1 == std::string_view::npos || dot2 == std::string_view::npos ||
      core.find('.', dot2 + 1) != std::string_view::npos) {
    return fail("version must have the form major.minor.patch: " + std::string(text));
  }
  auto major = numberPart(core.substr(0, dot1), "major");
  if (!major) return fail(major.error());
  auto minor = numberPart(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = numberPart(core.substr(dot2 + 1), "patch");
  if (!patch) return fail(patch.error());
  version.major = major.value();
  version.minor = minor.value();
  version.patch = patch.value();
  if (hasPre) {
    auto ids = identifiers(pre, "pre-release", true);
    if (!ids) return fail(ids.error());
    version.preRelease = std::move(ids.value());
  }
  if (hasBuild) {
    auto ids = identifiers(build, "build metadata", false);
    if (!ids) return fail(ids.error());
    version.buildMetadata = std::move(ids.value());
  }
  return version;
}

}  // namespace tolvara
