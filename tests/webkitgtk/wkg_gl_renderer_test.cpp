/*
 * Checks how the text a GL renderer reports and the name of a driver are sorted into software,
 * hardware or unknown. The two tests share one table type but feed different functions, since the
 * same word can mean different things in each. A mismatch prints the text that caused it, so one
 * run shows the wrong rows together.
 */
#include "host/webkitgtk/wkg_gl_renderer.hpp"

#include <gtest/gtest.h>

namespace tolvara::host::webkitgtk {
namespace {

struct Case {
  const char* text;
  GlKind kind;
};

// A software name counts wherever it stands, in either case: "zink Vulkan 1.3(lavapipe)" is
// software although zink itself also runs on real GPUs, as the RADV row shows. An empty or blank
// text is software too.
TEST(GlRenderer, RendererTexts) {
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", GlKind::software},
      {"softpipe", GlKind::software},
      {"Software Rasterizer", GlKind::software},
      {"Mesa X11 SWRAST", GlKind::software},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", GlKind::software},
      {"zink Vulkan 1.3(lavapipe)", GlKind::software},
      {"D3D12 (Microsoft Basic Render Driver)", GlKind::software},
      {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", GlKind::software},
      {"", GlKind::software},
      {"  ", GlKind::software},
      // A real GPU driven through LLVM is not llvmpipe.
      {"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", GlKind::hardware},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", GlKind::hardware},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", GlKind::hardware},
      {"virgl (Intel(R) UHD Graphics 630)", GlKind::hardware},
      {"SVGA3D; build: RELEASE; LLVM;", GlKind::hardware},
      {"D3D12 (Intel(R) Iris(R) Xe Graphics)", GlKind::hardware},
      {"zink Vulkan 1.3(AMD RADV NAVI23 (ACO))", GlKind::hardware},
  };
  for (const Case& c : cases) EXPECT_EQ(glKindOfRenderer(c.text), c.kind) << '"' << c.text << '"';
}

// Unlike the renderer text, an empty driver name is unknown, not software. So are zink and d3d12:
// they are layers over another driver, and the name alone does not tell what lies below.
TEST(GlRenderer, DriverNames) {
  const Case cases[] = {
      {"swrast", GlKind::software},     {"kms_swrast", GlKind::software},
      {"SWRAST", GlKind::software},     {"iris", GlKind::hardware},
      {"radeonsi", GlKind::hardware},   {"nouveau", GlKind::hardware},
      {"virtio_gpu", GlKind::hardware}, {"zink", GlKind::unknown},
      {"d3d12", GlKind::unknown},       {"", GlKind::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(glKindOfDriver(c.text), c.kind) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tolvara::host::webkitgtk
