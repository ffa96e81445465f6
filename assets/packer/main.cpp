// tolvara-pack: packs a folder into the sources of an asset bundle library.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "assets/packer/pack.hpp"

namespace {

constexpr const char* usage =
    "usage: tolvara-pack --dir FOLDER --out OUTDIR --name LIBNAME --function NAME "
    "[--depfile FILE]\n";

// The view borrows the string's memory; a temporary passed in lives until the end of the calling
// statement, long enough for the write.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace tolvara::packer;
  std::string dir, out, name, function, depfile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string* target = arg == "--dir"        ? &dir
                          : arg == "--out"      ? &out
                          : arg == "--name"     ? &name
                          : arg == "--function" ? &function
                          : arg == "--depfile"  ? &depfile
                                                : nullptr;
    // An option in last place has no value after it and is refused like an unknown one.
    if (target == nullptr || i + 1 >= argc) {
      std::fprintf(stderr, "tolvara-pack: bad argument '%s'\n%s", argv[i], usage);
      return 2;
    }
    *target = argv[++i];
  }
  if (dir.empty() || out.empty() || name.empty() || function.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    // Packing and rendering finish in memory before anything is written, so a failure in either
    // leaves earlier outputs untouched.
    const PackedBundle bundle = packFolder(dir);
    const GeneratedSources sources = renderSources(bundle, name, function);
    std::error_code ec;
    // The error code is not checked here: if the folder is missing, the first write throws.
    fs::create_directories(out, ec);
    const fs::path base = fs::path(out) / name;
    // Appending keeps dots in the name, where replace_extension would cut them: "a.b" gives
    // "a.b.bin", the name the assembly includes.
    fs::path blobPath = base;
    blobPath += ".bin";
    fs::path asmPath = base;
    asmPath += ".S";
    fs::path cppPath = base;
    cppPath += ".cpp";
    writeFileAtomically(blobPath, sources.blob);
    writeFileAtomically(asmPath, bytesOf(sources.assembly));
    // Written after the blob and the assembly, so once this depfile target is new, both of the
    // others are too.
    writeFileAtomically(cppPath, bytesOf(sources.source));
    if (!depfile.empty()) {
      writeFileAtomically(depfile, bytesOf(renderDepfile(cppPath.string(), bundle)));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvara-pack: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
