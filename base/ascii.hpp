#pragma once
// ASCII case, for the words of protocols and systems that ignore it: schemes, host and header
// names, content types, locale and driver names. Every other byte is kept as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvara {

[[nodiscard]] constexpr char asciiLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

[[nodiscard]] constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace tolvara
