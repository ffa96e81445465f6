/*
 * Checks where the web data folder is put and how it is made: a configured folder is used as
 * given, and without one the folder is named after the app id under the user's local application
 * data. The fixture gives its tests a path that does not exist yet, and a failure to create a
 * folder must come back as an error naming it.
 */
#include "host/win32/w32_data_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/win32/w32_text.hpp"

namespace tolvara::host::win32 {
namespace {

// A fresh folder under the system's temporary folder, removed with all it holds at the end.
class DataFolderTest : public testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    // GetTempPathW ends its result with a backslash, so the name follows directly. The process id
    // keeps test programs running side by side apart; tests within one process share the path,
    // which is why it is cleared before as well as after.
    root_ = std::wstring(temp) + L"tolvara-data-folder-" + std::to_wstring(GetCurrentProcessId());
    remove(root_);
  }
  void TearDown() override { remove(root_); }

  static void remove(const std::wstring& path) {
    // The overload with an error code does not throw for file system errors, such as a file still
    // in use, so cleaning up cannot fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path), ignored);
  }
  static bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
    // check a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::wstring root_;
};

TEST_F(DataFolderTest, MakesTheFolderWithItsParentsAndReusesIt) {
  // Non-ASCII on the way: the path must stay wide all along.
  const std::wstring folder = root_ + L"\\\x1000\x103B\x102C\\com.tvrlab.dictionary";
  WindowSettings settings;
  settings.dataDirectory = narrow(folder);
  // The first run creates the folder, the second finds it there and must succeed with the same
  // path.
  for (int run = 0; run < 2; ++run) {
    auto made = webDataFolder(settings, "ignored.when.a.folder.is.given");
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(made.value().has_value());
    EXPECT_EQ(*made.value(), folder);
    EXPECT_TRUE(isFolder(folder));
  }
}

TEST_F(DataFolderTest, AFileInTheWayIsTheFileSystemsError) {
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  const std::wstring blocker = root_ + L"\\blocker";
  std::ofstream(std::filesystem::path(blocker)) << "x";
  // Two ways to fail: the path itself is a file, or one of its parents is.
  for (const std::wstring& folder : {blocker, blocker + L"\\below"}) {
    auto made = createFolder(folder);
    ASSERT_FALSE(made.ok()) << narrow(folder);
    EXPECT_EQ(made.error().rfind("failed to create the web data folder " + narrow(folder) + ": ", 0), 0u) << made.error();
    EXPECT_NE(made.error().find(" (os error "), std::string::npos) << made.error();
  }
}

TEST(WebDataFolder, DefaultsToLocalApplicationDataJoinedWithTheAppId) {
  auto made = webDataFolder(WindowSettings{}, "com.tvrlab.dictionary-test");
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made.value().has_value());
  const std::wstring& folder = *made.value();
  const std::wstring suffix = L"\\AppData\\Local\\com.tvrlab.dictionary-test";
  ASSERT_GT(folder.size(), suffix.size());
  EXPECT_EQ(folder.substr(folder.size() - suffix.size()), suffix) << narrow(folder);
  // This one lies in the user's real profile, outside the fixture's folder. RemoveDirectoryW
  // deletes only an empty folder, so anything stored there stays.
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace tolvara::host::win32
