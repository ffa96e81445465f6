/*
 * Opens the path's native bytes as they stand, without conversion.
 */
#include "assets/packer/open_file.hpp"

namespace tolvara::packer {

std::FILE* openForReading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace tolvara::packer
