#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvara {

// Content type from the leading bytes of `body`: the first matching signature of an ordered list
// (binary formats, then the HTML opening, then XML and shell-script openings, then text byte-order
// marks as "text/plain"), or none.
[[nodiscard]] std::optional<std::string_view> sniffContentType(std::span<const std::uint8_t> body);

}  // namespace tolvara
