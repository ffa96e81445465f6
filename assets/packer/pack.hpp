#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/bundle.hpp"

namespace tolvara::packer {

// A packing failure; the message names the path or key at fault.
class PackError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One file found in the folder, before compression.
struct SourceFile {
  std::string key;
  std::filesystem::path path;
};

// A folder packed into bundle form, held in memory.
struct PackedBundle {
  std::uint64_t hashKey = 0;
  std::vector<Displacement> displacements;
  std::vector<std::string> slotKeys;               // keys in slot order
  std::vector<std::uint32_t> slotStreams;          // per slot, index into `streams`
  std::vector<std::vector<std::uint8_t>> streams;  // distinct Brotli streams, in key order
  std::vector<std::filesystem::path> inputs;       // every folder and file read, for rebuild tracking
};

// A perfect hash over a list of keys.
struct PerfectHash {
  std::uint64_t hashKey = 0;
  std::vector<Displacement> displacements;  // by bucket number
  std::vector<std::uint32_t> slotOf;        // per input key, its slot
};

// Every file under `dir` (recursively) with its key, sorted by key; throws PackError naming the
// path when `dir` is missing, not a folder, or cannot be walked.
[[nodiscard]] std::vector<SourceFile> listFolder(const std::filesystem::path& dir);

// Key of `file` below `dir`: "/" + relative path with "/" separators.
[[nodiscard]] std::string assetKeyFor(const std::filesystem::path& dir, const std::filesystem::path& file);

// Brotli at quality 9 with a 22-bit window; throws PackError if the encoder fails.
[[nodiscard]] std::vector<std::uint8_t> compressFile(std::span<const std::uint8_t> content);

// Places `keys` (unique) under `hashKey`, fullest bucket first, each bucket taking the first pair
// (d1, d2) in ascending order that fits; none when some bucket finds no pair.
[[nodiscard]] std::optional<PerfectHash> placeKeys(std::span<const std::string> keys, std::uint64_t hashKey);

// Tries hash keys from a fixed sequence until `placeKeys` succeeds; deterministic.
[[nodiscard]] PerfectHash buildPerfectHash(std::span<const std::string> keys);

// Packs the folder: reads, compresses (identical files share one stream), builds the hash.
// Throws PackError naming the path on a missing, unreadable or non-folder input.
[[nodiscard]] PackedBundle packFolder(const std::filesystem::path& dir);

// The generated files for one bundle library.
struct GeneratedSources {
  std::vector<std::uint8_t> blob;  // all streams, concatenated
  std::string assembly;            // places the blob in read-only data
  std::string source;              // the constant table pointing into the blob
};

// Renders `bundle` as sources of a library whose header is `<libName>.hpp` and whose accessor
// is tolvara::<functionName>(); the blob is included by its bare file name `<libName>.bin`.
[[nodiscard]] GeneratedSources renderSources(const PackedBundle& bundle, const std::string& libName,
                                             const std::string& functionName);

// Make-style dependency file naming `target` and every input of `bundle`.
[[nodiscard]] std::string renderDepfile(const std::string& target, const PackedBundle& bundle);

// Writes `content` to `path` through a temporary file and a rename, so a failed run leaves
// no partial file; throws PackError naming the path.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> content);

}  // namespace tolvara::packer
