#pragma once

#include <cstdint>
#include <span>

namespace tolvara {

// The two output words of SipHash-1-3 in its 128-bit form, in output order.
struct SipHash128 {
  std::uint64_t h1;
  std::uint64_t h2;
};

// SipHash-1-3 with 128-bit output over `message` under the key (k0, k1); pure, allocation-free.
[[nodiscard]] SipHash128 sipHash13x128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) noexcept;

}  // namespace tolvara
