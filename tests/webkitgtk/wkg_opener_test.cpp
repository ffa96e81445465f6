// The desktop opener against stand-in programs: no shell, the address as one argument, the
// desktop's default handlers from a private XDG configuration, and the system's error texts.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara::host {
namespace {

namespace fs = std::filesystem;

class GioOpenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tolvara-opener-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "sysdata");
    // GIO reads these once per process; every case runs in a process of its own.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "sysdata").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "sysdata").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A stand-in program that writes how many arguments it got, then each on a line.
    recorder_ = root_ / "recorder";
    std::ofstream(recorder_) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                                    (root_ / "record").string() + ".tmp\" && mv \"" + (root_ / "record").string() +
                                    ".tmp\" \"" + (root_ / "record").string() + "\"\n";
    fs::permissions(recorder_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes the recorder the desktop's default for these MIME types.
  void registerDefault(const std::vector<std::string>& types) {
    std::ofstream desktop(root_ / "data" / "applications" / "tolvara-recorder.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder_.string() << " %u\nMimeType=";
    std::ofstream mimeapps(root_ / "config" / "mimeapps.list");
    mimeapps << "[Default Applications]\n";
    for (const std::string& type : types) {
      desktop << type << ';';
      mimeapps << type << "=tolvara-recorder.desktop\n";
    }
    desktop << '\n';
  }

  // The recorder's output once it has run (it writes the file whole): argument count, then the
  // arguments. Waits with a deadline meant for a loaded machine, not as a speed requirement.
  std::vector<std::string> recorded() {
    const fs::path record = root_ / "record";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path root_;
  fs::path recorder_;
  std::unique_ptr<SystemOpener> opener_ = makeGioOpener();
};

TEST_F(GioOpenerTest, OpenWithPassesTheAddressAsOneUntouchedArgument) {
  const std::string url = "https://example.invalid/a b?x=1;touch " + (root_ / "pwned").string() + "&y=$(id)`id`'\"";
  Result<void> opened = opener_->openWith(recorder_.string(), url);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", url}));
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(GioOpenerTest, OpenWithAMissingProgramIsTheSystemsError) {
  Result<void> opened = opener_->openWith((root_ / "no-such-program").string(), "https://example.invalid/");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("No such file or directory"), std::string::npos) << opened.error();
}

TEST_F(GioOpenerTest, DefaultHandlerGetsTheAddress) {
  registerDefault({"x-scheme-handler/https", "x-scheme-handler/mailto"});
  const std::string url = "https://example.invalid/path?q=a%20b&n=1";
  Result<void> opened = opener_->openWithDefaultHandler(url);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", url}));
}

// Byte for byte what was asked, whatever the address holds.
TEST_F(GioOpenerTest, DefaultHandlerGetsTheAddressByteForByte) {
  registerDefault({"x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/tel"});
  for (const char* url : {"https://example.invalid/a b/\"q\"/'s'/$(id)/`id`/\\x?y=%00%0A#f%20g",
                          "https://\xe1\x80\x80.example/\xf0\x9f\x98\x80",
                          "mailto:a@example.invalid?subject=Hi%0ABcc:%20b@example.invalid", "tel:+95-1-234;ext=5"}) {
    fs::remove(root_ / "record");
    Result<void> opened = opener_->openWithDefaultHandler(url);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", url}));
  }
  // A NUL would open a shorter text than the one given.
  const std::string cut("https://example.invalid\0.evil.example", 37);
  Result<void> refused = opener_->openWithDefaultHandler(cut);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the address contains a NUL byte");
}

// A folder named like the start of the address, under the working folder, is not what was asked.
TEST_F(GioOpenerTest, AnAddressIsNeverOpenedAsAFolderOfTheSameName) {
  registerDefault({"x-scheme-handler/https", "inode/directory"});
  fs::create_directories(root_ / "https:" / "example.invalid");
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  Result<void> opened = opener_->openWithDefaultHandler("https://example.invalid");
  fs::current_path(before);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", "https://example.invalid"}));
}

TEST_F(GioOpenerTest, AFolderOpensInTheDefaultFileManager) {
  registerDefault({"inode/directory"});
  fs::create_directories(root_ / "a folder");
  Result<void> opened = opener_->openFolder((root_ / "a folder").string());
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::vector<std::string> got = recorded();
  ASSERT_EQ(got.size(), 2u);
  // GIO hands a local file to "%u" as its path.
  EXPECT_TRUE(got[1] == (root_ / "a folder").string() || got[1] == "file://" + (root_ / "a%20folder").string()) << got[1];
}

TEST_F(GioOpenerTest, NoHandlerIsAnErrorWithTheSystemsText) {
  Result<void> opened = opener_->openWithDefaultHandler("tolvara-no-such-scheme:x");
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().empty());
  EXPECT_FALSE(fs::exists(root_ / "record"));
}

}  // namespace
}  // namespace tolvara::host
