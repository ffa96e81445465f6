#include "host/webkitgtk/wkg_gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/ascii.hpp"

namespace tolvara::host::webkitgtk {

GlKind glKindOfDriver(std::string_view driverName) {
  const std::string name = asciiLower(driverName);
  if (name.empty()) return GlKind::unknown;
  if (name == "swrast" || name == "kms_swrast" || name == "softpipe" || name == "llvmpipe") return GlKind::software;
  if (name == "zink" || name == "d3d12") return GlKind::unknown;
  return GlKind::hardware;
}

GlKind glKindOfRenderer(std::string_view renderer) {
  const std::string text = asciiLower(renderer);
  // Mesa's llvmpipe and softpipe (also under zink, as lavapipe), the old swrast, Windows' WARP
  // behind d3d12 ("Microsoft Basic Render Driver"), Google's SwiftShader.
  constexpr std::array markers{
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "basic render driver", "swiftshader"};
  if (text.find_first_not_of(" \t") == std::string::npos) return GlKind::software;
  for (const char* marker : markers) {
    if (text.find(marker) != std::string::npos) return GlKind::software;
  }
  return GlKind::hardware;
}

}  // namespace tolvara::host::webkitgtk
