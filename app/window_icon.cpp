/*
 * Wraps the linked-in icon pixels in a view without copying them.
 */
#include <cstdint>

#include "app/app_context.hpp"

// Declared without a length, so the view below states it: 32 * 32 * 4 = 4096 bytes.
extern "C" const std::uint8_t tolvara_window_icon_rgba[];

namespace tolvara {

IconImage windowIconImage() {
  constexpr std::uint32_t side = 32;
  return IconImage{std::span<const std::uint8_t>(tolvara_window_icon_rgba, std::size_t{side} * side * 4), side, side};
}

}  // namespace tolvara
