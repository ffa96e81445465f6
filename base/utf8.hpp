#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tolvara {

// What starts at bytes[at] (at < size): a well-formed UTF-8 sequence of `length` bytes holding
// `codePoint`, or (valid false) a maximal invalid subpart of `length` bytes, at least one.
struct Utf8Step {
  bool valid;
  std::size_t length;
  char32_t codePoint;
};
[[nodiscard]] Utf8Step utf8StepAt(std::span<const std::uint8_t> bytes, std::size_t at);

// Valid UTF-8 for `bytes`: each maximal invalid subpart becomes one U+FFFD, the rest is kept.
[[nodiscard]] std::string repairUtf8(std::span<const std::uint8_t> bytes);

// Same, over text that may hold invalid UTF-8.
[[nodiscard]] std::string repairUtf8(std::string_view text);

// Decodes every "%" + two hex digits (either case) to its byte; any other "%" and "+" stay as they
// are. The result is raw bytes and may be invalid UTF-8.
[[nodiscard]] std::string percentDecode(std::string_view text);

// A path from UTF-8 text, and back. Plain `std::string` conversions of a path use the system's
// narrow code page on Windows, which cannot hold every name; these keep every character. On
// Windows, text that is not UTF-8 throws std::filesystem::filesystem_error.
[[nodiscard]] std::filesystem::path pathFromUtf8(std::string_view text);
[[nodiscard]] std::string utf8FromPath(const std::filesystem::path& path);

}  // namespace tolvara
