#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvara {

// One packed file: its path key ("/dir/name", case-sensitive) and one complete Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// Displacement pair of one hash bucket of the perfect hash.
struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Where a key hashes to: its bucket and, under that bucket's displacements, its slot.
struct AssetHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

// Keyed hash of a key as the bundle uses it (SipHash-1-3-128, k0 = 0, k1 = hashKey).
[[nodiscard]] AssetHash assetHashOf(std::uint64_t hashKey, std::string_view key) noexcept;

// Slot of a hashed key under displacement `d` in a table of `slotCount` entries (slotCount > 0).
[[nodiscard]] std::uint32_t assetSlotOf(const AssetHash& hash, Displacement d, std::uint32_t slotCount) noexcept;

// The page's files as constant data: a read-only view, copying it copies no file data.
// Both operations may be called from any thread at once.
struct AssetBundle {
  std::uint64_t hashKey = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> slots;

  // The entry whose key equals `key` byte for byte, or nullptr; never allocates.
  [[nodiscard]] const AssetEntry* find(std::string_view key) const noexcept;

  // A fresh buffer with the decompressed file, or an error naming the key when it is absent or its
  // stream does not decode completely (damaged or cut short). An empty file loads as an empty buffer.
  [[nodiscard]] Result<std::vector<std::uint8_t>> load(std::string_view key) const;
};

// Decodes one complete Brotli stream into a fresh buffer, first sized to the stream's length and
// grown as needed; an error on any decoder error or when the stream ends early or goes on after
// its end.
[[nodiscard]] Result<std::vector<std::uint8_t>> decodeBrotliStream(std::span<const std::uint8_t> stream);

}  // namespace tolvara
