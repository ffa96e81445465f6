#pragma once
// Turns the user's locale names into the language tags a web engine expects.

#include <string>
#include <vector>

namespace tolvara::host::webkitgtk {

// Maps POSIX locale names ("de_AT.UTF-8@euro", "de_AT", "de", "C") in order of preference to
// BCP 47 tags ("de-AT", "de"): drops codeset and modifier, turns "_" into "-", skips "C" and
// "POSIX" and repeats. When no language is named at all (the C locale) the answer is "en-US".
[[nodiscard]] std::vector<std::string> bcp47FromLocaleNames(const std::vector<std::string>& localeNames);

}  // namespace tolvara::host::webkitgtk
