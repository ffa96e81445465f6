/*
 * Opens the path's native wide string as it stands.
 */
#include "assets/packer/open_file.hpp"

namespace tolvara::packer {

std::FILE* openForReading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

}  // namespace tolvara::packer
