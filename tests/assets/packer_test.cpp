/*
 * Tests the asset packer from two sides. In process, they call its hash, key, compression and
 * folder functions and load packed files back through `PackedView`. As a separate program,
 * `runPacker` starts the executable with arguments that mostly come from `packArgs`, and the tests
 * judge the run by its exit code, its error text and the files it leaves. The hash tests recompute
 * slots with `assetHashOf` and `assetSlotOf` from the emitted table, so the table and the slot
 * formula have to agree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>

#include "assets/packer/pack.hpp"
#include "bundle_fixture.hpp"

namespace tolvara {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TempFolder;

struct RunResult {
  // The program's own exit code, or -1 if the run did not end by a normal exit, so a crash cannot
  // pass for an expected failure code.
  int exitCode;
  std::string errors;
};

// Runs the packer executable with `args`, capturing its standard error.
RunResult runPacker(const std::vector<std::string>& args) {
  TempFolder scratch;
  const fs::path errFile = scratch.path() / "stderr";
  // The command goes through a shell. Single quotes keep spaces and backslashes in paths literal,
  // so an argument must not contain a single quote itself.
  std::string command = "'" TOLVARA_PACK_EXE "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>'" + errFile.string() + "'";
  // `std::system` returns a wait status rather than the exit code, which is why the macros below
  // decode it.
  const int status = std::system(command.c_str());
  const auto err = readBytes(errFile);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

// The depfile goes into the output folder too, so a successful run leaves it beside the three
// generated files.
std::vector<std::string> packArgs(const fs::path& dir, const fs::path& out) {
  return {"--dir",  dir.string(), "--out", out.string(), "--name",
          "bundle", "--function", "b",     "--depfile",  (out / "bundle.d").string()};
}

// A missing folder gives an empty list, so a run that never created its output folder counts as
// having written nothing. The order is whatever the directory iterator yields, so callers compare
// sets or test only for emptiness.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::exists(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  }
  return names;
}

std::vector<std::string> numberedKeys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back("/file-" + std::to_string(i) + ".js");
  return keys;
}

TEST(PerfectHash, EveryKeyLandsOnItsOwnSlotAndBucketsAreAFifthOfTheKeys) {
  // The sizes straddle the rounding of the bucket count: 4 and 5 keys give (4 + 4) / 5 = 1 and (5
  // + 4) / 5 = 1 bucket, 6 keys give 10 / 5 = 2, and 11 keys give 15 / 5 = 3.
  for (const std::size_t n : {1UL, 2UL, 4UL, 5UL, 6UL, 11UL, 38UL, 200UL, 1000UL}) {
    const std::vector<std::string> keys = numberedKeys(n);
    const packer::PerfectHash hash = packer::buildPerfectHash(keys);
    ASSERT_EQ(hash.displacements.size(), (n + 4) / 5) << n << " keys";
    // n distinct slots, each below n as checked further down, mean that the keys fill the slot
    // table exactly, with no gaps.
    std::set<std::uint32_t> slots(hash.slotOf.begin(), hash.slotOf.end());
    EXPECT_EQ(slots.size(), n) << n << " keys share a slot";
    for (std::size_t k = 0; k < n; ++k) {
      const AssetHash h = assetHashOf(hash.hashKey, keys[k]);
      // The hash part `g` picks the bucket, and that bucket's displacement pair then moves the key
      // to its slot. Only the hash key and the table are used here, so `slotOf` is confirmed
      // independently.
      const Displacement d = hash.displacements[h.g % static_cast<std::uint32_t>(hash.displacements.size())];
      EXPECT_EQ(assetSlotOf(h, d, static_cast<std::uint32_t>(n)), hash.slotOf[k]) << keys[k];
      EXPECT_LT(hash.slotOf[k], n);
    }
  }
}

// Replays the construction from the emitted table alone: taking the buckets fullest first (ties by
// bucket number), each one's recorded pair must put its keys on free, distinct slots, and no pair
// before it (d1 first, then d2, each below the key count) may do so; empty buckets record (0, 0).
TEST(PerfectHash, EachBucketFullestFirstTakesTheFirstPairThatFits) {
  std::vector<std::string> pageLike = {"/index.html", "/404.html",    "/_not-found.html",
                                       "/logo.png",   "/favicon.ico", "/dictionary.json"};
  // With the six names above this makes 38 keys, hence (38 + 4) / 5 = 8 buckets.
  for (int i = 0; i < 32; ++i) pageLike.push_back("/_zuvo/static/chunks/" + std::to_string(i * 37) + ".js");
  for (const std::vector<std::string>& keys : {numberedKeys(7), pageLike, numberedKeys(200)}) {
    const std::size_t n = keys.size();
    const auto slotCount = static_cast<std::uint32_t>(n);
    const packer::PerfectHash hash = packer::buildPerfectHash(keys);
    const auto bucketCount = static_cast<std::uint32_t>(hash.displacements.size());
    ASSERT_EQ(bucketCount, (n + 4) / 5);

    std::vector<std::vector<AssetHash>> buckets(bucketCount);
    for (const std::string& key : keys) {
      const AssetHash h = assetHashOf(hash.hashKey, key);
      buckets[h.g % bucketCount].push_back(h);
    }
    std::vector<std::uint32_t> order(bucketCount);
    std::iota(order.begin(), order.end(), 0U);
    // The sort must be stable: the numbers start in ascending order, so buckets of equal size stay
    // in that order. Sizes 2, 5, 2 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    // Slots claimed by the buckets already replayed. What fits depends on them, so the buckets
    // must be visited in the packer's own order.
    std::vector<bool> taken(n, false);
    auto fits = [&](const std::vector<AssetHash>& members, Displacement d) {
      std::set<std::uint32_t> slots;
      for (const AssetHash& h : members) {
        const std::uint32_t slot = assetSlotOf(h, d, slotCount);
        // A pair fails in two ways: a slot belongs to an earlier bucket, or two keys of this
        // bucket meet on the same slot.
        if (taken[slot] || !slots.insert(slot).second) return false;
      }
      return true;
    };
    for (const std::uint32_t b : order) {
      const Displacement chosen = hash.displacements[b];
      SCOPED_TRACE(std::to_string(n) + " keys, bucket " + std::to_string(b) + " of size " +
                   std::to_string(buckets[b].size()) + ", pair (" + std::to_string(chosen.d1) + ", " +
                   std::to_string(chosen.d2) + ")");
      if (buckets[b].empty()) {
        EXPECT_EQ(chosen.d1, 0U);
        EXPECT_EQ(chosen.d2, 0U);
        continue;
      }
      ASSERT_TRUE(fits(buckets[b], chosen));
      for (std::uint32_t d1 = 0; d1 <= chosen.d1; ++d1) {
        // Walks the pairs that come before the chosen one. With 7 keys and the pair (1, 2), these
        // are (0, 0) to (0, 6), then (1, 0) and (1, 1). The chosen pair itself is left out,
        // because it does fit.
        for (std::uint32_t d2 = 0; d2 < (d1 == chosen.d1 ? chosen.d2 : slotCount); ++d2) {
          ASSERT_FALSE(fits(buckets[b], {d1, d2})) << "an earlier pair (" << d1 << ", " << d2 << ") fits";
        }
      }
      // The slots are marked only after the search above. Marked earlier, they would make earlier
      // pairs fail for the wrong reason.
      for (const AssetHash& h : buckets[b]) taken[assetSlotOf(h, chosen, slotCount)] = true;
    }
  }
}

// Zero keys give (0 + 4) / 5 = 0 buckets, so there is no bucket count to take a remainder by.
TEST(PerfectHash, NoKeysGiveNoBuckets) {
  const packer::PerfectHash hash = packer::buildPerfectHash({});
  EXPECT_TRUE(hash.displacements.empty());
  EXPECT_TRUE(hash.slotOf.empty());
}

TEST(PerfectHash, EmptyBucketsRecordZeroPairs) {
  // Six keys in two buckets: look for a hash key that leaves one bucket empty.
  const std::vector<std::string> keys = numberedKeys(6);
  bool seen = false;
  // The upper bound ends the search if no hash key qualifies, and the final assertion then fails
  // instead of letting the test pass without a check.
  for (std::uint64_t hashKey = 1; hashKey < 100'000 && !seen; ++hashKey) {
    int inFirst = 0;
    // Counts the keys whose `g` is even, which are those in bucket 0 of the two. Only a count of 0
    // or 6 leaves a bucket empty.
    for (const auto& key : keys) inFirst += assetHashOf(hashKey, key).g % 2 == 0 ? 1 : 0;
    if (inFirst != 0 && inFirst != 6) continue;
    const auto placed = packer::placeKeys(keys, hashKey);
    // Six keys crowded into one bucket may find no pair that fits under this hash key, so the
    // search moves on to the next one.
    if (!placed) continue;
    seen = true;
    // With no key in bucket 0, that is the empty one; otherwise all six are there and bucket 1 is
    // empty.
    const Displacement empty = placed->displacements[inFirst == 0 ? 0 : 1];
    EXPECT_EQ(empty.d1, 0U);
    EXPECT_EQ(empty.d2, 0U);
  }
  ASSERT_TRUE(seen);
}

// Equal strings hash alike, so they share a bucket and any pair sends both to one slot.
// `placeKeys` reports this with an empty optional.
TEST(PerfectHash, FailsUnderAHashKeyThatPutsTooManyKeysTogether) {
  // Two equal keys can never take two slots: every hash key fails.
  const std::vector<std::string> keys = {"/same", "/same"};
  EXPECT_FALSE(packer::placeKeys(keys, 1).has_value());
}

TEST(Packer, KeysAreSlashJoinedPathsBelowTheFolder) {
  const fs::path dir = "/srv/page";
  EXPECT_EQ(packer::assetKeyFor(dir, dir / "index.html"), "/index.html");
  EXPECT_EQ(packer::assetKeyFor(dir, dir / "a" / "b" / "c.js"), "/a/b/c.js");
  EXPECT_EQ(packer::assetKeyFor(dir, dir / "\xe1\x80\x81.txt"), "/\xe1\x80\x81.txt");
}

TEST(Packer, CompressesWithQuality9AndA22BitWindow) {
  // Every stream, an empty file's included, announces the 22-bit window in its header.
  for (const std::string& text : {std::string(), std::string("a"), std::string(100'000, 'a')}) {
    const auto stream = packer::compressFile({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Must hold before the first byte is read below. For the 22-bit window the low four bits of
    // that byte are binary 1011, or 11.
    ASSERT_FALSE(stream.empty()) << text.size() << " bytes";
    // The stream header's window code: a set low bit, then 22 - 17 = 5 in the next three bits.
    EXPECT_EQ(stream[0] & 0x0f, (5 << 1) | 1) << text.size() << " bytes";
    const auto decoded = decodeBrotliStream(stream);
    ASSERT_TRUE(decoded.ok()) << text.size() << " bytes";
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
}

TEST(Packer, TwoRunsGiveByteIdenticalOutput) {
  // Two different output folders, so an output path that leaked into the generated files would
  // show up as a difference.
  TempFolder outOne, outTwo;
  ASSERT_EQ(runPacker(packArgs(TOLVARA_SITE_FIXTURE, outOne.path())).exitCode, 0);
  ASSERT_EQ(runPacker(packArgs(TOLVARA_SITE_FIXTURE, outTwo.path())).exitCode, 0);
  for (const char* name : {"bundle.cpp", "bundle.S", "bundle.bin"}) {
    const auto one = readBytes(outOne.path() / name);
    // Two empty results would also compare equal, so each file must have content first.
    EXPECT_FALSE(one.empty()) << name;
    EXPECT_EQ(one, readBytes(outTwo.path() / name)) << name;
  }
}

TEST(Packer, DepfileNamesEveryFileAndFolderRead) {
  TempFolder out;
  ASSERT_EQ(runPacker(packArgs(TOLVARA_SITE_FIXTURE, out.path())).exitCode, 0);
  const auto bytes = readBytes(out.path() / "bundle.d");
  const std::string depfile(bytes.begin(), bytes.end());
  const std::string site = TOLVARA_SITE_FIXTURE;
  // Folders are listed as well as files, because a file added later changes only its folder. The
  // space in the last name but one is escaped with a backslash, as make syntax requires.
  for (const std::string& input : {site + "/nested/deeper/leaf.txt", site + "/nested/deeper", site + "/nested",
                                   site + "/with\\ space.txt", site + "/empty.txt"}) {
    EXPECT_NE(depfile.find(input), std::string::npos) << input;
  }
}

TEST(Packer, LinkedFilesAndFoldersArePackedLikeRealOnes) {
  TempFolder outside;
  outside.write("shared/style.css", "a{}");
  outside.write("note.txt", "linked");
  TempFolder page;
  page.write("index.html", "<html>");
  fs::create_symlink(outside.path() / "shared", page.path() / "assets");
  fs::create_symlink(outside.path() / "note.txt", page.path() / "note.txt");
  const testing::PackedView view(packer::packFolder(page.path()));
  const std::pair<const char*, const char*> cases[] = {{"/index.html", "<html>"},
                                                       {"/assets/style.css", "a{}"},
                                                       {"/note.txt", "linked"}};
  // Entries are keyed by the link's name, not the target's. The exact count shows that neither
  // `shared` nor the links themselves add further entries.
  EXPECT_EQ(view.bundle().slots.size(), std::size(cases));
  for (const auto& [key, content] : cases) {
    const auto loaded = view.bundle().load(key);
    ASSERT_TRUE(loaded.ok()) << key;
    EXPECT_EQ(std::string(loaded->begin(), loaded->end()), content) << key;
  }
}

TEST(Packer, BadInputFailsNamingThePathAndWritesNothing) {
  TempFolder inputs;
  const fs::path notAFolder = inputs.write("plain-file.txt", "text");
  const fs::path missing = inputs.path() / "no-such-folder";

  const fs::path withDanglingLink = inputs.path() / "dangling";
  inputs.write("dangling/index.html", "<html>");
  // The target is never created, so the link exists but cannot be followed.
  fs::create_symlink(inputs.path() / "nowhere", withDanglingLink / "gone.js");

  const fs::path withPipe = inputs.path() / "pipe";
  inputs.write("pipe/index.html", "<html>");
  // Opening a pipe for reading normally blocks until a writer appears, so the packer has to refuse
  // it rather than wait.
  ASSERT_EQ(::mkfifo((withPipe / "fifo").c_str(), 0600), 0);

  // A file that opens but fails to read, for any user.
  const fs::path withFailingRead = inputs.path() / "failing";
  inputs.write("failing/index.html", "<html>");
  // Reading starts at address 0, which is normally unmapped, so the open succeeds and the first
  // read fails.
  fs::create_symlink("/proc/self/mem", withFailingRead / "mem.bin");

  // A linked folder that leads back to its own parent never ends.
  const fs::path withCycle = inputs.path() / "cycle";
  inputs.write("cycle/a/index.html", "<html>");
  // The target is resolved from the folder that holds the link, so `a/loop` is `cycle` itself,
  // which contains `a/loop` again.
  fs::create_symlink("..", withCycle / "a" / "loop");

  // Names that no request path can name.
  const fs::path withLatin1Name = inputs.path() / "latin1";
  // The byte 0xE9 followed by a dot is not valid UTF-8.
  const fs::path latin1 = inputs.write("latin1/caf\xe9.js", "x");
  const fs::path withBackslash = inputs.path() / "backslash";
  // A legal file name here, but request paths are split at backslashes, so a request for it would
  // look for `/a/b.js`.
  const fs::path backslashed = inputs.write("backslash/a\\b.js", "x");

  struct Case {
    fs::path dir;
    // The path the error message must contain, which is often a file inside `dir` rather than
    // `dir` itself.
    fs::path named;
  };
  std::vector<Case> cases = {{missing, missing},
                             {withCycle, withCycle / "a" / "loop"},
                             {notAFolder, notAFolder},
                             {withDanglingLink, withDanglingLink / "gone.js"},
                             {withPipe, withPipe / "fifo"},
                             {withFailingRead, withFailingRead / "mem.bin"},
                             {withLatin1Name, latin1},
                             {withBackslash, backslashed}};
  if (::geteuid() != 0) {  // permission bits do not stop the superuser
    const fs::path locked = inputs.write("locked/secret.js", "x");
    // Only the file loses its permissions. Its folder stays writable, so the file can still be
    // deleted.
    fs::permissions(locked, fs::perms::none);
    cases.push_back({inputs.path() / "locked", locked});
  }
  for (const Case& c : cases) {
    TempFolder out;
    const RunResult run = runPacker(packArgs(c.dir, out.path() / "gen"));
    // Exit code 1 stands for bad input; bad arguments give 2.
    EXPECT_EQ(run.exitCode, 1) << c.dir;
    EXPECT_NE(run.errors.find(c.named.string()), std::string::npos)
        << "message does not name " << c.named << ": " << run.errors;
    EXPECT_TRUE(filesIn(out.path() / "gen").empty()) << c.dir;
  }
}

TEST(Packer, FailedRunLeavesEarlierOutputUntouched) {
  TempFolder out;
  ASSERT_EQ(runPacker(packArgs(TOLVARA_SITE_FIXTURE, out.path())).exitCode, 0);
  const auto before = readBytes(out.path() / "bundle.cpp");
  EXPECT_EQ(runPacker(packArgs(out.path() / "missing", out.path())).exitCode, 1);
  EXPECT_EQ(readBytes(out.path() / "bundle.cpp"), before);
  const std::vector<std::string> names = filesIn(out.path());
  // Comparing the complete set of names also catches a partial or temporary file left behind by
  // the failed run.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"bundle.cpp", "bundle.S", "bundle.bin", "bundle.d"}));
}

TEST(Packer, BadArgumentsGiveUsage) {
  for (const auto& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--dir"}, std::vector<std::string>{"--bogus", "x"}}) {
    const RunResult run = runPacker(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find("usage:"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvara
