#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assets/packer/pack.hpp"
#include "base/utf8.hpp"
#include "bundle_fixture.hpp"

// File names outside ASCII, through the packer's own reading of the folder: on Windows such names
// fit no narrow code page, so every path has to stay wide from the folder walk to the file's bytes.
namespace tolvara {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

const std::string myanmarName = "\u1001\u1031\u102b\u1004\u103a\u1038";  // the site fixture's file

TEST(PackerPaths, KeysAndContentsOfNamesOutsideAscii) {
  TempFolder page;
  const fs::path folder = pathFromUtf8("\u1000\u103b");
  page.write(folder / pathFromUtf8(myanmarName + ".txt"), "Karen word\n");
  page.write("index.html", "<html>");
  const testing::PackedView view(packer::packFolder(page.path()));
  const std::string key = "/\u1000\u103b/" + myanmarName + ".txt";
  ASSERT_EQ(view.bundle().slots.size(), 2u);
  const auto loaded = view.bundle().load(key);
  ASSERT_TRUE(loaded.ok()) << key;
  EXPECT_EQ(std::string(loaded->begin(), loaded->end()), "Karen word\n");
}

TEST(PackerPaths, TheSiteFixtureKeepsItsMyanmarFileName) {
  const fs::path site = pathFromUtf8(TOLVARA_SITE_FIXTURE);
  const testing::PackedView view(packer::packFolder(site));
  const auto loaded = view.bundle().load("/" + myanmarName + ".txt");
  ASSERT_TRUE(loaded.ok());
  const auto onDisk = testing::readBytes(site / pathFromUtf8(myanmarName + ".txt"));
  ASSERT_FALSE(onDisk.empty());
  EXPECT_EQ(*loaded, onDisk);
}

TEST(PackerPaths, ErrorsNameTheFolderInUtf8) {
  TempFolder inputs;
  const std::string name = "\u1000\u103b-missing";
  try {
    (void)packer::packFolder(inputs.path() / pathFromUtf8(name));
    FAIL() << "a missing folder was packed";
  } catch (const packer::PackError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolvara
