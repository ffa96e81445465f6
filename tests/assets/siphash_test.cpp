/*
 * Checks the hash that places assets in the bundle against fixed published values, from the bottom
 * up. First come the two 64-bit outputs of SipHash-1-3, then their split into the three 32-bit
 * parts of an AssetHash, then the bucket and slot computed from those parts. A failure in an early
 * test therefore explains failures in the later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/bundle.hpp"
#include "assets/siphash.hpp"

namespace tolvara {
namespace {

// A view without a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SipHash13x128, MatchesPublishedVectorsOverCountingBytes) {
  struct Case {
    std::size_t length;
    std::uint64_t h1;
    std::uint64_t h2;
  };
  // SipHash takes input in 8-byte blocks, so the lengths sit around the block edges: 7, 8 and 9,
  // then 15 and 16, besides empty and longer input.
  const Case cases[] = {
      {0, 0xbea58827b2bc7ee7, 0x013030dd6adb62fd},  {1, 0xa8edd36004376ffc, 0x63f02f2bcc73055e},
      {7, 0xc3e0aaf223b98410, 0x77ab4808c82e2fa6},  {8, 0xb4dae3d5e1fe12aa, 0x99c7f935ab164f72},
      {9, 0x9439f32c04b8dd81, 0x427c1394000e72f4},  {15, 0x6c52bdb205557ec1, 0x09017e1eeccd2129},
      {16, 0xeb8e511557d9a8d0, 0x93179e3df8b013b5}, {63, 0x6f42fe4ee300584c, 0xad6052a70a6b9f07},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i);
    // The key is the bytes 00 to 0f, read as two little-endian words.
    const SipHash128 h = sipHash13x128(0x0706050403020100, 0x0f0e0d0c0b0a0908, message);
    EXPECT_EQ(h.h1, c.h1) << "length " << c.length;
    EXPECT_EQ(h.h2, c.h2) << "length " << c.length;
  }
}

constexpr std::uint64_t publishedHashKey = 0xe207de9eb6020399;

TEST(SipHash13x128, MatchesPublishedVectorsUnderTheBundleKey) {
  struct Case {
    std::string message;
    std::uint64_t h1;
    std::uint64_t h2;
  };
  const Case cases[] = {
      {"", 0x10fd2c74887d5117, 0x5f63b105609ddb8d},
      {"a", 0x8db240eb0546b946, 0x2a5f19b07877b012},
      {"\xe1\x80\x81\xe1\x80\xb1\xe1\x80\xab\xe1\x80\x9f\xe1\x80\xba\xe1\x81\xb0\xe1\x80\xaf"
       "\xe1\x80\xb2\xe1\x80\xb8",
       0xd1f74cf03d4c406b, 0xad3a7a674f3a713e},
  };
  for (const Case& c : cases) {
    // The bundle's key is the second key word; the first is zero.
    const SipHash128 h = sipHash13x128(0, publishedHashKey, bytesOf(c.message));
    EXPECT_EQ(h.h1, c.h1) << "message of " << c.message.size() << " bytes";
    EXPECT_EQ(h.h2, c.h2) << "message of " << c.message.size() << " bytes";
  }
}

// The published bundle (38 entries, 8 buckets) places these keys on these slots.
TEST(AssetHash, PlacesPublishedKeysOnTheirPublishedBucketAndSlot) {
  // One pair per bucket, indexed by bucket number.
  const Displacement displacements[] = {{6, 9}, {5, 19}, {2, 0}, {0, 2}, {0, 16}, {10, 5}, {0, 25}, {0, 9}};
  struct Case {
    std::string key;
    std::uint32_t bucket;
    std::uint32_t slot;
  };
  const Case cases[] = {
      {"/index.html", 1, 36},      {"/404.html", 2, 15},
      {"/_not-found.html", 4, 27}, {"/Pyidaungsu-2.5.3_Regular.ttf", 6, 16},
      {"/favicon.ico", 6, 30},     {"/logo.png", 2, 5},
      {"/dictionary.json", 1, 37}, {"/index.txt", 3, 4},
      {"/_not-found.txt", 3, 26},  {"/file.svg", 5, 22},
      {"/globe.svg", 2, 24},       {"/window.svg", 7, 20},
  };
  for (const Case& c : cases) {
    const AssetHash hash = assetHashOf(publishedHashKey, c.key);
    // For "/index.html", g is 0x67e90f01, so the bucket is 1 and the pair {5, 19}. Then f1 * 5 +
    // 19 + f2, wrapped at 32 bits, is 2292439792, and its remainder by 38 is slot 36.
    const std::uint32_t bucket = hash.g % 8;
    EXPECT_EQ(bucket, c.bucket) << c.key;
    EXPECT_EQ(assetSlotOf(hash, displacements[bucket], 38), c.slot) << c.key;
  }
}

TEST(AssetHash, SplitsTheTwoOutputWordsAsPublished) {
  // "/index.html": h1 0x67e90f015ba0187f, h2 0x8e34b778be836062.
  const AssetHash hash = assetHashOf(publishedHashKey, "/index.html");
  // g and f1 are the upper and lower halves of h1, and f2 is the lower half of h2.
  EXPECT_EQ(hash.g, 0x67e90f01U);
  EXPECT_EQ(hash.f1, 0x5ba0187fU);
  EXPECT_EQ(hash.f2, 0xbe836062U);
}

TEST(AssetHash, SlotArithmeticWrapsAt32BitsBeforeTheRemainder) {
  // 0xffffffff * 2 + 5 + 1 wraps to 4; without wrapping the remainder by 7 would be 5.
  const AssetHash hash{0, 0xffffffffU, 1};
  // The divisor must not be a power of two: by 8, the remainder would be the same with or without
  // the wrap.
  EXPECT_EQ(assetSlotOf(hash, {2, 5}, 7), 4U);
}

}  // namespace
}  // namespace tolvara
