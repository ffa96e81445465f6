#pragma once
// Whole-text glob matching for window labels and URL scopes.

#include <string_view>

namespace tolvara {

// True when `pattern` matches all of `text`: "*" any run (slashes included), "?" one character,
// "[...]" one character of a set ("[!...]" or "[^...]" negates, "a-z" ranges). Case-sensitive;
// an unclosed "[" is an ordinary character. A character is a Unicode code point of the UTF-8 text.
[[nodiscard]] bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace tolvara
