/*
 * Checks finding and loading packed assets, using bundles compiled into the test and bundles
 * packed while it runs. The site bundle is held against the folder named by TOLVARA_SITE_FIXTURE,
 * so its keys and bytes are judged by the files themselves. A lookup gives a pointer into the
 * bundle's slots or null, and a load gives a buffer of the caller's own or an error text. The
 * DamagedStream tests pack one generated file, replace its stream with altered bytes and expect
 * the load to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "assets/bundle.hpp"
#include "assets_empty_bundle.hpp"
#include "assets_site_bundle.hpp"
#include "bundle_fixture.hpp"

namespace tolvara {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::readBytes;

const fs::path siteFolder = TOLVARA_SITE_FIXTURE;

std::string keyOf(const fs::path& file) {
  std::string key;
  // Joining the path part by part puts "/" before each one whatever separator the platform uses:
  // docs/index.html becomes "/docs/index.html".
  for (const auto& part : file.lexically_relative(siteFolder)) key += "/" + part.string();
  return key;
}

TEST(AssetBundle, EveryFileOfThePackedFolderLoadsAsItsOwnBytes) {
  const AssetBundle& bundle = siteBundle();
  std::set<std::string> keysOnDisk;
  for (const auto& entry : fs::recursive_directory_iterator(siteFolder)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = keyOf(entry.path());
    keysOnDisk.insert(key);
    const auto loaded = bundle.load(key);
    ASSERT_TRUE(loaded.ok()) << key;
    EXPECT_EQ(*loaded, readBytes(entry.path())) << key;
  }
  std::set<std::string> keysInBundle;
  for (const AssetEntry& e : bundle.slots) keysInBundle.insert(std::string(e.key));
  // Comparing the two sets also finds a bundle entry that has no file on disk, which the loop
  // above cannot see.
  EXPECT_EQ(keysInBundle, keysOnDisk);
  // One displacement serves up to five slots, rounded up: 10 slots need 2 and 11 need 3.
  EXPECT_EQ(bundle.displacements.size(), (bundle.slots.size() + 4) / 5);
}

TEST(AssetBundle, EveryEntrySitsOnTheSlotItsKeyHashesTo) {
  const AssetBundle& bundle = siteBundle();
  for (std::size_t i = 0; i < bundle.slots.size(); ++i) {
    // The lookup works out the slot from the key alone, so getting this very address back shows
    // that the entry lies where its hash leads.
    EXPECT_EQ(bundle.find(bundle.slots[i].key), &bundle.slots[i]) << bundle.slots[i].key;
  }
}

TEST(AssetBundle, KeysKeepNestedFoldersAndNonAsciiNames) {
  const AssetBundle& bundle = siteBundle();
  // The last key is written as bytes, so it does not depend on how this source file is encoded.
  for (const char* key : {"/nested/deeper/leaf.txt", "/docs/index.html", "/with space.txt",
                          "/\xe1\x80\x81\xe1\x80\xb1\xe1\x80\xab\xe1\x80\x84\xe1\x80\xba\xe1\x80\xb8.txt"}) {
    EXPECT_NE(bundle.find(key), nullptr) << key;
  }
}

TEST(AssetBundle, LookupMatchesTheKeyExactly) {
  const AssetBundle& bundle = siteBundle();
  // The page must be present, or the misses below would prove nothing.
  ASSERT_NE(bundle.find("/index.html"), nullptr);
  // Near misses of a real key: no case folding, slash clean-up or folder index may turn them into
  // a hit. The last text has length 12 for the 11 characters of "/index.html", so it includes the
  // zero byte.
  const std::string_view texts[] = {"index.html",
                                    "/index.html/",
                                    "/Index.html",
                                    "/INDEX.HTML",
                                    "//index.html",
                                    "/index.htm",
                                    "/index.html ",
                                    "",
                                    "/",
                                    "/docs",
                                    "/docs/",
                                    std::string_view("/index.html\0", 12)};
  for (const std::string_view text : texts) {
    EXPECT_EQ(bundle.find(text), nullptr) << '"' << text << '"';
    EXPECT_FALSE(bundle.load(text).ok()) << '"' << text << '"';
  }
}

TEST(AssetBundle, TextThatIsNoKeyIsAbsentThoughItLandsOnAnOccupiedSlot) {
  const AssetBundle& bundle = siteBundle();
  const auto slotCount = static_cast<std::uint32_t>(bundle.slots.size());
  // Every slot holds an entry, so each of these texts lands on some other key's slot.
  for (int i = 0; i < 500; ++i) {
    const std::string text = "/not-a-key-" + std::to_string(i);
    // Follows the hash to its slot by hand: `g` modulo the displacement count picks a
    // displacement, which together with the hash gives the slot.
    const AssetHash hash = assetHashOf(bundle.hashKey, text);
    const Displacement d = bundle.displacements[hash.g % static_cast<std::uint32_t>(bundle.displacements.size())];
    const AssetEntry& occupant = bundle.slots[assetSlotOf(hash, d, slotCount)];
    // Confirms that the occupant has another key, so the null expected next has to come from
    // comparing keys.
    ASSERT_NE(occupant.key, text);
    EXPECT_EQ(bundle.find(text), nullptr) << text;
  }
}

TEST(AssetBundle, IdenticalFilesShareOneStreamAndLoadIndependently) {
  const AssetBundle& bundle = siteBundle();
  const AssetEntry* a = bundle.find("/a/same.js");
  const AssetEntry* b = bundle.find("/b/same.js");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Equal addresses, not just equal bytes, show that the stream is stored once for both keys.
  EXPECT_EQ(a->data.data(), b->data.data());
  EXPECT_EQ(bundle.find("/404.html")->data.data(), bundle.find("/_not-found.html")->data.data());

  auto first = bundle.load("/a/same.js");
  ASSERT_TRUE(first.ok());
  std::fill(first->begin(), first->end(), std::uint8_t{'x'});  // the caller owns its buffer
  const auto second = bundle.load("/b/same.js");
  ASSERT_TRUE(second.ok());
  // Overwriting the first buffer must reach neither the shared stream nor a later load through the
  // other key.
  EXPECT_EQ(*second, bytesOf("export const same = 42;\n"));
}

TEST(AssetBundle, LoadingTwiceGivesTwoSeparateEqualBuffers) {
  const AssetBundle& bundle = siteBundle();
  const auto one = bundle.load("/index.html");
  const auto two = bundle.load("/index.html");
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(*one, *two);
  // Both buffers are alive here, so different addresses mean separate storage.
  EXPECT_NE(one->data(), two->data());
}

TEST(AssetBundle, LoadsOnSeveralThreadsAtOnceGiveTheSameBytes) {
  const AssetBundle& bundle = siteBundle();
  const std::vector<std::string> keys = {"/index.html", "/logo.png",  "/scripts/app.js",
                                         "/a/same.js",  "/b/same.js", "/fonts/font.ttf"};
  std::vector<std::vector<std::uint8_t>> expected;
  // The expected bytes are loaded before any thread starts and are only read afterwards, so the
  // threads can share them without a lock.
  for (const auto& key : keys) expected.push_back(*bundle.load(key));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference.
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 200; ++i) {
        // Each thread starts one key further on, so different assets are decoded side by side:
        // thread 1 begins with "/logo.png".
        const std::size_t k = (i + t) % keys.size();
        const auto loaded = bundle.load(keys[k]);
        // Threads count mismatches in an atomic, and the total is checked once after all have been
        // joined.
        if (!loaded || *loaded != expected[k]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(AssetBundle, EmptyFileIsPresentAndLoadsAsNoBytes) {
  const AssetBundle& bundle = siteBundle();
  const AssetEntry* entry = bundle.find("/empty.txt");
  // An empty file must differ from a missing one: it has an entry, and its load succeeds with no
  // bytes.
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->data.empty());  // a real, complete stream
  const auto loaded = bundle.load("/empty.txt");
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->empty());
}

TEST(AssetBundle, EmptyBundleAnswersNoneForEveryText) {
  // Covers both a generated empty bundle and a default-made one. With no displacements the lookup
  // has to answer before it takes a remainder by their count, which would divide by zero.
  for (const AssetBundle& bundle : {emptyBundle(), AssetBundle{}}) {
    EXPECT_TRUE(bundle.slots.empty());
    EXPECT_TRUE(bundle.displacements.empty());
    for (const std::string_view key : {"/index.html", "/", ""}) {
      EXPECT_EQ(bundle.find(key), nullptr);
      EXPECT_FALSE(bundle.load(key).ok());
    }
  }
}

TEST(AssetBundle, CopyingTheBundleCopiesNoFileData) {
  const AssetBundle copy = siteBundle();
  EXPECT_EQ(copy.slots.data(), siteBundle().slots.data());
  // The copy's slots view the same array, so both lookups give the same entry address.
  EXPECT_EQ(copy.find("/logo.png"), siteBundle().find("/logo.png"));
}

TEST(AssetBundle, FileLargerThanTheDecoderWindowLoadsWhole) {
  // Over 4 MiB, so the decoder hands its output over in several rounds.
  std::string text;
  // A fixed start value makes the same text on each run, with unsigned overflow wrapping as
  // intended. The top 12 bits give word numbers from 0 to 4095, so the text varies but still
  // compresses.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  while (text.size() < 5'000'000) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += "word" + std::to_string(state >> 52) + (state % 7 == 0 ? "\n" : " ");
  }
  testing::TempFolder folder;
  folder.write("big/data.txt", text);
  const testing::PackedView view(packer::packFolder(folder.path()));
  const auto loaded = view.bundle().load("/big/data.txt");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->size(), text.size());
  EXPECT_TRUE(std::equal(loaded->begin(), loaded->end(), text.begin()));
}

// A bundle of one text file big enough for its stream to span several meta-blocks.
class DamagedStream : public ::testing::Test {
protected:
  void SetUp() override {
    std::string text;
    // The multiplication scatters the numbers so that lines differ: i = 13 gives 102947 % 100003 =
    // 2944. Lines have at least 16 characters, so `i` stays below 19,000 and the product fits an
    // int.
    for (int i = 0; text.size() < 300'000; ++i) {
      text += "entry " + std::to_string(i * 7919 % 100'003) + " gloss " + std::to_string(i) + "\n";
    }
    original_ = bytesOf(text);
    folder_.write("big.txt", text);
    view_ = std::make_unique<testing::PackedView>(packer::packFolder(folder_.path()));
  }

  // Loads "/big.txt" from a bundle whose stream is `stream`.
  Result<std::vector<std::uint8_t>> loadWith(std::vector<std::uint8_t> replacement) {
    // Works on a copy, so the intact bundle in `view_` serves the next case unchanged.
    packer::PackedBundle copy = view_->packed();
    // The folder holds a single file, so stream 0 is the one behind "/big.txt".
    copy.streams.at(0) = std::move(replacement);
    const testing::PackedView damaged(std::move(copy));
    // The damaged bundle ends with this call; the result holds its own bytes or error text and can
    // outlive it.
    return damaged.bundle().load("/big.txt");
  }

  testing::TempFolder folder_;
  std::vector<std::uint8_t> original_;
  std::unique_ptr<testing::PackedView> view_;
};

// Shows that the undamaged stream loads, so the failures in the tests below come from the damage.
TEST_F(DamagedStream, IntactStreamLoads) {
  const auto loaded = view_->bundle().load("/big.txt");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, original_);
}

TEST_F(DamagedStream, StreamCutShortLoadsAsNone) {
  const std::vector<std::uint8_t> whole = view_->packed().streams.at(0);
  // The cuts run from nothing at all to a single missing byte. A stream of length 0 must fail too,
  // since even an empty file is packed as a real stream.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_FALSE(loadWith(cut).ok()) << "kept " << keep << " of " << whole.size();
  }
}

TEST_F(DamagedStream, CorruptStreamLoadsAsNone) {
  const std::vector<std::uint8_t> whole = view_->packed().streams.at(0);
  std::vector<std::uint8_t> invalidHeader = whole;
  invalidHeader[0] = 0x11;  // a window-size code that the format reserves
  std::vector<std::uint8_t> trailingBytes = whole;
  // Everything before this byte still decodes, so the load must also check that the stream used up
  // its input.
  trailingBytes.push_back(0x00);
  const std::vector<std::uint8_t> allOnes(whole.size(), 0xff);
  for (const auto& [name, bytes] :
       {std::pair{"reserved window size", invalidHeader}, std::pair{"bytes after the last meta-block", trailingBytes},
        std::pair{"all ones", allOnes}}) {
    EXPECT_FALSE(loadWith(bytes).ok()) << name;
  }
}

// The errors say which key and what went wrong, so a damaged bundle is found from the message.
TEST_F(DamagedStream, ErrorsNameTheKeyAndTheFault) {
  const std::vector<std::uint8_t> whole = view_->packed().streams.at(0);
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  std::vector<std::uint8_t> trailing = whole;
  trailing.push_back(0x00);
  std::vector<std::uint8_t> reserved = whole;
  reserved[0] = 0x11;
  // The third message stops at the opening bracket because the decoder's own detail follows it.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {cut, "asset /big.txt: the Brotli stream is cut short"},
      {trailing, "asset /big.txt: bytes after the end of the Brotli stream"},
      {reserved, "asset /big.txt: the Brotli stream is damaged ("},
  };
  for (const auto& [bytes, message] : cases) {
    const auto loaded = loadWith(bytes);
    ASSERT_FALSE(loaded.ok()) << message;
    // Only the start of the error is compared, as long as the expected text, which leaves that
    // detail free to vary.
    EXPECT_EQ(loaded.error().substr(0, message.size()), message);
  }
  // A missing key has a message of its own, so it can be told from a damaged stream.
  const auto absent = view_->bundle().load("/no/such.txt");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "no asset under the key /no/such.txt");
}

}  // namespace
}  // namespace tolvara
