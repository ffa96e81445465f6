/*
 * Checks the turning of POSIX locale names into BCP 47 language tags, in order of preference. Each
 * row gives a list of names and the exact list of tags expected, so order and duplicates count.
 */
#include "host/webkitgtk/wkg_language_tags.hpp"

#include <gtest/gtest.h>

namespace tolvara::host::webkitgtk {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> localeNames;
  std::vector<std::string> tags;
};

// Names that give the same tag leave one entry at the first one's place: the three de_AT forms
// become a single "de-AT", then "de" follows. "C" adds nothing beside real names; "en-US" stands
// in only when no name is usable.
TEST(LanguageTags, MapsLocaleNamesInOrder) {
  const Case cases[] = {
      {"glib's list for a UTF-8 locale", {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en-US", "en"}},
      {"modifier and codeset dropped", {"de_AT.ISO-8859-15@euro", "de_AT@euro", "de_AT", "de"}, {"de-AT", "de"}},
      {"script subtag kept in its case", {"sr_RS@latin", "sr_Latn_RS", "sr"}, {"sr-RS", "sr-Latn-RS", "sr"}},
      {"only C and POSIX: U.S. English", {"C.UTF-8", "C", "POSIX"}, {"en-US"}},
      {"nothing at all", {}, {"en-US"}},
      {"language case normalised", {"MY_mm", "my"}, {"my-MM", "my"}},
      {"three-letter language", {"ksw_MM.UTF-8", "ksw"}, {"ksw-MM", "ksw"}},
      {"junk skipped, good names kept", {"", "_US", "e", "en_U$", "fr_FR"}, {"fr-FR"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bcp47FromLocaleNames(c.localeNames), c.tags) << c.what;
  }
}

}  // namespace
}  // namespace tolvara::host::webkitgtk
