#pragma once

// Test helpers: temporary folders and an in-memory bundle over a packed folder.
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/bundle.hpp"
#include "assets/packer/pack.hpp"

namespace tolvara::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
  TempFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = base / ("tolvara-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = std::move(candidate);
    }
    if (path_.empty()) throw std::runtime_error("no fresh temporary folder under " + base.string());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` below the folder, making folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A packed folder held in memory with an `AssetBundle` view over it, as the generated table is.
class PackedView {
public:
  explicit PackedView(packer::PackedBundle packed) : packed_(std::move(packed)) {
    for (std::size_t i = 0; i < packed_.slotKeys.size(); ++i) {
      entries_.push_back({packed_.slotKeys[i], packed_.streams[packed_.slotStreams[i]]});
    }
    bundle_.hashKey = packed_.hashKey;
    bundle_.displacements = packed_.displacements;
    bundle_.slots = entries_;
  }
  PackedView(const PackedView&) = delete;
  PackedView& operator=(const PackedView&) = delete;

  [[nodiscard]] const AssetBundle& bundle() const { return bundle_; }
  [[nodiscard]] const packer::PackedBundle& packed() const { return packed_; }

private:
  packer::PackedBundle packed_;
  std::vector<AssetEntry> entries_;
  AssetBundle bundle_;
};

}  // namespace tolvara::testing
