#include "host/webkitgtk/wkg_language_tags.hpp"

#include <algorithm>
#include <string_view>

#include "base/ascii.hpp"

namespace tolvara::host::webkitgtk {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "xx_YY" -> "xx-YY"; nullopt-like empty result for anything that is no language name.
std::string toTag(const std::string& name) {
  std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return {};
  std::string tag;
  std::size_t start = 0;
  bool first = true;
  while (start <= base.size()) {
    std::size_t end = base.find_first_of("_-", start);
    if (end == std::string::npos) end = base.size();
    std::string part = base.substr(start, end - start);
    if (part.empty() || part.size() > 8 || !std::all_of(part.begin(), part.end(), isAsciiAlnum)) return {};
    if (first) {
      // The primary language subtag is letters only, 2 to 8 of them.
      if (part.size() < 2 || !std::all_of(part.begin(), part.end(), isAsciiAlpha)) return {};
      part = asciiLower(part);
    } else if (part.size() == 2 && std::all_of(part.begin(), part.end(), isAsciiAlpha)) {
      std::transform(part.begin(), part.end(), part.begin(), upper);  // region
    } else if (part.size() == 4 && std::all_of(part.begin(), part.end(), isAsciiAlpha)) {
      part[0] = upper(part[0]);  // script, e.g. "sr_Latn"
      part = part.substr(0, 1) + asciiLower(std::string_view(part).substr(1));
    }
    if (!first) tag += '-';
    tag += part;
    first = false;
    start = end + 1;
  }
  return tag;
}

}  // namespace

std::vector<std::string> bcp47FromLocaleNames(const std::vector<std::string>& localeNames) {
  std::vector<std::string> tags;
  for (const std::string& name : localeNames) {
    std::string tag = toTag(name);
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  // The C locale's conventions are U.S. English; the engine's own fallback for it formats numbers
  // without digit grouping, which no user of the C locale expects either.
  if (tags.empty()) tags.emplace_back("en-US");
  return tags;
}

}  // namespace tolvara::host::webkitgtk
