#include "assets/packer/pack.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <system_error>
#include <unistd.h>

#include "assets/packer/open_file.hpp"
#include "base/utf8.hpp"

namespace tolvara::packer {
namespace fs = std::filesystem;

namespace {

std::string describe(const fs::path& path) { return "'" + utf8FromPath(path) + "'"; }

// Reads to the end rather than trusting the reported size, which some files do not have.
std::vector<std::uint8_t> readFile(const fs::path& path) {
  struct Closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  const std::unique_ptr<std::FILE, Closer> file(openForReading(path));
  if (!file) {
    throw PackError("cannot read " + describe(path) + ": " + std::strerror(errno));
  }
  std::vector<std::uint8_t> content;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    content.insert(content.end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      if (std::ferror(file.get()) != 0) {
        throw PackError("cannot read " + describe(path) + ": " + std::strerror(errno));
      }
      return content;
    }
  }
}

// splitmix64: a fixed, well-mixed sequence of candidate hash keys.
std::uint64_t nextCandidate(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Octal escapes have a fixed width, so no following character can extend them.
std::string cppStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
    }
  }
  out += '"';
  return out;
}

std::string depfileEscape(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '\\' || c == '#') {
      out += '\\';
    } else if (c == '$') {
      out += '$';
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string assetKeyFor(const fs::path& dir, const fs::path& file) {
  std::string key;
  for (const auto& part : file.lexically_relative(dir)) {
    key += '/';
    key += utf8FromPath(part);
  }
  return key;
}

std::vector<SourceFile> listFolder(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (ec || !fs::exists(status)) {
    throw PackError("page folder " + describe(dir) + " does not exist");
  }
  if (!fs::is_directory(status)) {
    throw PackError("page folder " + describe(dir) + " is not a folder");
  }
  std::vector<SourceFile> files;
  try {
    // A linked folder is walked like a real one, as a linked file is read like a real one.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink), end; it != end; ++it) {
      const fs::file_status entryStatus = it->status();
      if (fs::is_directory(entryStatus)) {
        continue;
      }
      if (entryStatus.type() == fs::file_type::not_found) {
        throw PackError("cannot read " + describe(it->path()) + ": link to nothing");
      }
      if (!fs::is_regular_file(entryStatus)) {
        throw PackError("cannot pack " + describe(it->path()) + ": not a regular file");
      }
      std::string key = assetKeyFor(dir, it->path());
      // Request paths are read as UTF-8 and split at either slash, so such a file could be packed
      // but never served.
      if (repairUtf8(key) != key) {
        throw PackError("cannot pack " + describe(it->path()) + ": its name is not UTF-8, so no request can reach it");
      }
      if (key.find('\\') != std::string::npos) {
        throw PackError("cannot pack " + describe(it->path()) +
                        ": its name holds a backslash, which requests read as a folder separator");
      }
      files.push_back({std::move(key), it->path()});
    }
  } catch (const fs::filesystem_error& e) {
    const fs::path& where = e.path1().empty() ? dir : e.path1();
    throw PackError("cannot read folder " + describe(where) + ": " + e.code().message());
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

// Through the streaming encoder even for one call: the one-shot call answers an empty file with
// a fixed stream whose header announces a 16-bit window instead of the 22 bits asked for.
std::vector<std::uint8_t> compressFile(std::span<const std::uint8_t> content) {
  struct EncoderDeleter {
    void operator()(BrotliEncoderState* s) const noexcept { BrotliEncoderDestroyInstance(s); }
  };
  const std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder || !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 9) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, 22) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                                 static_cast<std::uint32_t>(
                                     std::min<std::size_t>(content.size(), std::uint32_t{1} << 30)))) {
    throw PackError("Brotli encoder failed to start");
  }
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t availableIn = content.size();
  const std::uint8_t* nextIn = content.data();
  std::size_t availableOut = out.size();
  std::uint8_t* nextOut = out.data();
  if (BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &availableIn, &nextIn, &availableOut,
                                  &nextOut, nullptr) == BROTLI_FALSE ||
      BrotliEncoderIsFinished(encoder.get()) == BROTLI_FALSE) {
    throw PackError("Brotli encoder failed");
  }
  out.resize(out.size() - availableOut);
  return out;
}

std::optional<PerfectHash> placeKeys(std::span<const std::string> keys, std::uint64_t hashKey) {
  PerfectHash result;
  result.hashKey = hashKey;
  const auto slotCount = static_cast<std::uint32_t>(keys.size());
  if (slotCount == 0) {
    return result;
  }
  const std::uint32_t bucketCount = (slotCount + 4) / 5;
  result.displacements.assign(bucketCount, Displacement{0, 0});
  result.slotOf.assign(keys.size(), 0);

  std::vector<AssetHash> hashes;
  std::vector<std::vector<std::uint32_t>> buckets(bucketCount);
  hashes.reserve(keys.size());
  for (std::uint32_t k = 0; k < slotCount; ++k) {
    hashes.push_back(assetHashOf(hashKey, keys[k]));
    buckets[hashes.back().g % bucketCount].push_back(k);
  }
  std::vector<std::uint32_t> order(bucketCount);
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<bool> taken(slotCount, false);
  std::vector<std::uint32_t> trial;
  for (const std::uint32_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) {
      break;  // the rest are empty too and keep (0, 0)
    }
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < slotCount && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slotCount && !placed; ++d2) {
        trial.clear();
        bool fits = true;
        for (const std::uint32_t k : members) {
          const std::uint32_t slot = assetSlotOf(hashes[k], {d1, d2}, slotCount);
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (fits) {
          for (std::size_t m = 0; m < members.size(); ++m) {
            taken[trial[m]] = true;
            result.slotOf[members[m]] = trial[m];
          }
          result.displacements[b] = {d1, d2};
          placed = true;
        }
      }
    }
    if (!placed) {
      return std::nullopt;
    }
  }
  return result;
}

PerfectHash buildPerfectHash(std::span<const std::string> keys) {
  if (keys.empty()) {
    return {};
  }
  std::uint64_t state = 0x746f6c7661726121ULL;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (auto placed = placeKeys(keys, nextCandidate(state))) {
      return std::move(*placed);
    }
  }
  throw PackError("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

PackedBundle packFolder(const fs::path& dir) {
  PackedBundle bundle;
  const std::vector<SourceFile> files = listFolder(dir);

  bundle.inputs.push_back(dir);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      bundle.inputs.push_back(it->path());
    }
  }

  std::vector<std::string> keys;
  std::vector<std::uint32_t> streamOfKey;
  std::map<std::vector<std::uint8_t>, std::uint32_t> streamOfContent;
  for (const SourceFile& file : files) {
    std::vector<std::uint8_t> content = readFile(file.path);
    auto [it, isNew] = streamOfContent.try_emplace(std::move(content), static_cast<std::uint32_t>(bundle.streams.size()));
    if (isNew) {
      bundle.streams.push_back(compressFile(it->first));
    }
    keys.push_back(file.key);
    streamOfKey.push_back(it->second);
    bundle.inputs.push_back(file.path);
  }

  PerfectHash hash = buildPerfectHash(keys);
  bundle.hashKey = hash.hashKey;
  bundle.displacements = std::move(hash.displacements);
  bundle.slotKeys.assign(keys.size(), {});
  bundle.slotStreams.assign(keys.size(), 0);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    bundle.slotKeys[hash.slotOf[k]] = keys[k];
    bundle.slotStreams[hash.slotOf[k]] = streamOfKey[k];
  }
  return bundle;
}

GeneratedSources renderSources(const PackedBundle& bundle, const std::string& libName, const std::string& functionName) {
  GeneratedSources out;
  std::vector<std::size_t> offsets;
  for (const auto& stream : bundle.streams) {
    offsets.push_back(out.blob.size());
    out.blob.insert(out.blob.end(), stream.begin(), stream.end());
  }

  std::string symbol = "tolvara_bundle_blob_";
  for (const char c : libName) {
    symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }

  // Preprocessed (.S): the same file assembles for ELF and for PE/COFF, whose assembler knows no
  // symbol types, sizes, visibility or stack notes.
  out.assembly =
      "/* Generated by tolvara-pack; do not edit. */\n"
      "#if defined(__ELF__)\n"
      "  .section .rodata." +
      symbol +
      ",\"a\",@progbits\n"
      "#else\n"
      "  .section .rdata,\"dr\"\n"
      "#endif\n"
      "  .balign 16\n"
      "  .globl " +
      symbol +
      "\n"
      "#if defined(__ELF__)\n"
      "  .hidden " +
      symbol +
      "\n"
      "  .type " +
      symbol +
      ", @object\n"
      "#endif\n" +
      symbol +
      ":\n"
      "  .incbin \"" +
      libName +
      ".bin\"\n"
      "#if defined(__ELF__)\n"
      "  .size " +
      symbol + ", . - " + symbol +
      "\n"
      "  .section .note.GNU-stack,\"\",@progbits\n"
      "#endif\n";

  std::string& s = out.source;
  s = "// Generated by tolvara-pack; do not edit.\n";
  s += "#include \"" + libName + ".hpp\"\n\n";
  s += "#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
  const bool empty = bundle.slotKeys.empty();
  if (!empty) {
    s += "extern \"C\" const std::uint8_t " + symbol + "[" + std::to_string(out.blob.size()) + "];\n\n";
  }
  s += "namespace tolvara {\nnamespace {\n\n";
  if (!empty) {
    s += "constinit const Displacement displacements[" + std::to_string(bundle.displacements.size()) + "] = {\n";
    for (const Displacement& d : bundle.displacements) {
      s += "    {" + std::to_string(d.d1) + "U, " + std::to_string(d.d2) + "U},\n";
    }
    s += "};\n\n";
    s += "constinit const AssetEntry slots[" + std::to_string(bundle.slotKeys.size()) + "] = {\n";
    for (std::size_t i = 0; i < bundle.slotKeys.size(); ++i) {
      const std::uint32_t stream = bundle.slotStreams[i];
      s += "    {std::string_view(" + cppStringLiteral(bundle.slotKeys[i]) + ", " +
           std::to_string(bundle.slotKeys[i].size()) + "U), std::span<const std::uint8_t>(" + symbol + " + " +
           std::to_string(offsets[stream]) + ", " + std::to_string(bundle.streams[stream].size()) + "U)},\n";
    }
    s += "};\n\n";
  }
  char hashKey[32];
  std::snprintf(hashKey, sizeof hashKey, "0x%016llxULL", static_cast<unsigned long long>(bundle.hashKey));
  s += "constinit const AssetBundle bundle{" + std::string(hashKey) + (empty ? ", {}, {}" : ", displacements, slots") +
       "};\n\n";
  s += "}  // namespace\n\n";
  s += "const AssetBundle& " + functionName + "() { return bundle; }\n\n";
  s += "}  // namespace tolvara\n";
  return out;
}

std::string renderDepfile(const std::string& target, const PackedBundle& bundle) {
  std::string out = depfileEscape(target) + ":";
  for (const fs::path& input : bundle.inputs) {
    out += " \\\n  " + depfileEscape(utf8FromPath(fs::absolute(input).lexically_normal()));
  }
  out += "\n";
  return out;
}

void writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> content) {
  fs::path temp = path;
  temp += ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out && !content.empty()) {
      out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw PackError("cannot write " + describe(temp));
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw PackError("cannot write " + describe(path) + ": " + ec.message());
  }
}

}  // namespace tolvara::packer
