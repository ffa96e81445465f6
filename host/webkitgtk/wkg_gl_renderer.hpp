#pragma once
// Tells a software rasterizer from a graphics processor by the names EGL and GL give it.

#include <string_view>

namespace tolvara::host::webkitgtk {

enum class GlKind { software, hardware, unknown };

// What an EGL driver name (EGL_MESA_query_driver: "swrast", "iris", "radeonsi") says. Mesa's
// software drivers are software; drivers that translate to another API and may sit on a software
// device there (zink, d3d12), and an empty name, are unknown; every other name is hardware.
[[nodiscard]] GlKind glKindOfDriver(std::string_view driverName);

// What a GL_RENDERER text says ("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics
// 620 (KBL GT2)"). Software when it names a software rasterizer, in any case; no renderer at all
// means no GL, which is software too; anything else is hardware.
[[nodiscard]] GlKind glKindOfRenderer(std::string_view renderer);

}  // namespace tolvara::host::webkitgtk
