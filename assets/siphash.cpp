/*
 * Hashes a byte message under a two-word key. The function seeds a local four-word state, feeds it
 * the message as little-endian words, adds a final word that carries the length, and runs the
 * finishing rounds twice on the same state for the two outputs.
 */
#include "assets/siphash.hpp"

#include <bit>

namespace tolvara {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish() noexcept {
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// n must be at most 8, as a larger shift is undefined; n of 0 gives 0.
std::uint64_t readLittleEndian(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return word;
}

}  // namespace

SipHash128 sipHash13x128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xeeULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::size_t size = message.size();
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    s.compress(readLittleEndian(message.data() + i, 8));
  }
  // A 10-byte message puts 0x0A in the top byte and bytes 8 and 9 at the bottom. At most seven
  // bytes remain, so they cannot reach the length.
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
  last |= readLittleEndian(message.data() + whole, size - whole);
  s.compress(last);

  s.v2 ^= 0xee;
  const std::uint64_t h1 = s.finish();
  s.v1 ^= 0xdd;
  const std::uint64_t h2 = s.finish();
  return {h1, h2};
}

}  // namespace tolvara
