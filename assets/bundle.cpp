#include "assets/bundle.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "assets/siphash.hpp"

namespace tolvara {

AssetHash assetHashOf(std::uint64_t hashKey, std::string_view key) noexcept {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  const SipHash128 h = sipHash13x128(0, hashKey, bytes);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

std::uint32_t assetSlotOf(const AssetHash& hash, Displacement d, std::uint32_t slotCount) noexcept {
  // Unsigned 32-bit arithmetic wraps before the remainder is taken.
  const std::uint32_t mixed = d.d2 + hash.f1 * d.d1 + hash.f2;
  return mixed % slotCount;
}

const AssetEntry* AssetBundle::find(std::string_view key) const noexcept {
  if (displacements.empty() || slots.empty()) {
    return nullptr;
  }
  const AssetHash hash = assetHashOf(hashKey, key);
  const auto bucketCount = static_cast<std::uint32_t>(displacements.size());
  const Displacement d = displacements[hash.g % bucketCount];
  const AssetEntry& entry = slots[assetSlotOf(hash, d, static_cast<std::uint32_t>(slots.size()))];
  return entry.key == key ? &entry : nullptr;
}

Result<std::vector<std::uint8_t>> AssetBundle::load(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) {
    return fail("no asset under the key " + std::string(key));
  }
  auto decoded = decodeBrotliStream(entry->data);
  if (!decoded) return fail("asset " + std::string(key) + ": " + decoded.error());
  return decoded;
}

Result<std::vector<std::uint8_t>> decodeBrotliStream(std::span<const std::uint8_t> stream) {
  struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
  };
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return fail("no memory for a Brotli decoder");
  }

  // Capacity for the stored length; bytes are only written once the decoder has output for them.
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::size_t used = 0;
  const std::uint8_t* nextIn = stream.data();
  std::size_t availableIn = stream.size();
  for (;;) {
    std::uint8_t* nextOut = out.data() + used;
    std::size_t availableOut = out.size() - used;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn,
                                                                     &availableOut, &nextOut, nullptr);
    used = static_cast<std::size_t>(nextOut - out.data());
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the stream's last meta-block mean it is not one clean stream.
      if (availableIn != 0) {
        return fail("bytes after the end of the Brotli stream");
      }
      out.resize(used);
      return out;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // An error, or input used up before the last meta-block: damaged or cut short.
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("the Brotli stream is cut short");
      return fail(std::string("the Brotli stream is damaged (") +
                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())) + ")");
    }
    // The decoder works ahead into its own window, so the output it holds back is often the whole
    // file: take it from there, growing the buffer once to fit it rather than step by step.
    bool took = false;
    while (BrotliDecoderHasMoreOutput(decoder.get()) == BROTLI_TRUE) {
      std::size_t pending = 0;
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &pending);
      if (pending == 0) {
        break;
      }
      if (used + pending > out.size()) {
        out.resize(std::max(used + pending, out.size() + out.size() / 2));
      }
      std::memcpy(out.data() + used, chunk, pending);
      used += pending;
      took = true;
    }
    if (!took) {
      // Nothing held back: the decoder only needs room to write into.
      out.resize(std::max<std::size_t>({out.size() * 2, out.capacity(), 64}));
    }
  }
}

}  // namespace tolvara
