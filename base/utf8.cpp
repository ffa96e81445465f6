/*
 * Checks and repairs UTF-8, decodes percent escapes and converts between UTF-8 text and filesystem
 * paths. utf8StepAt alone judges whether a sequence is well formed; the length it returns tells
 * the caller how far to move on, for valid and invalid steps alike. repairUtf8 is a loop over
 * those steps. The path functions only change the character type, unit by unit, and leave any
 * conversion to std::filesystem.
 */
#include "base/utf8.hpp"

namespace tolvara {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Utf8Step utf8StepAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint8_t lead = bytes[at];
  if (lead < 0x80) return {true, 1, lead};
  // Length, the lead's value bits and the allowed range of the second byte, after the
  // well-formed table of Unicode; later continuation bytes are always 80..BF.
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    // 80..C1 and F5..FF cannot start a sequence, so just this byte is given up.
    return {false, 1, 0};
  }
  // The mask keeps the lead's value bits, 0x0F for length 3. E2 82 AC gives 2, then 0x82, then
  // 0x20AC.
  char32_t value = lead & (0x7Fu >> length);
  std::size_t good = 1;
  while (good < length && at + good < bytes.size()) {
    const std::uint8_t b = bytes[at + good];
    const bool inRange = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!inRange) break;
    value = (value << 6) | (b & 0x3Fu);
    ++good;
  }
  if (good == length) return {true, length, value};
  // The byte that did not fit is not counted, so the caller examines it next: E2 82 41 is an
  // invalid step of 2, and the "A" survives.
  return {false, good, 0};
}

std::string repairUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8StepAt(bytes, i);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), step.length);
    } else {
      out += replacement;  // one for the whole maximal subpart
    }
    i += step.length;
  }
  return out;
}

std::string repairUtf8(std::string_view text) {
  return repairUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // A decoded byte is not looked at again, so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::filesystem::path pathFromUtf8(std::string_view text) {
  std::u8string units(text.size(), u8'\0');
  for (std::size_t i = 0; i < text.size(); ++i) units[i] = static_cast<char8_t>(text[i]);
  return std::filesystem::path(units);
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string units = path.u8string();
  std::string text(units.size(), '\0');
  for (std::size_t i = 0; i < units.size(); ++i) text[i] = static_cast<char>(units[i]);
  return text;
}

}  // namespace tolvara
