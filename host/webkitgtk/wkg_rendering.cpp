#include "host/webkitgtk/wkg_rendering.hpp"

#include <cstring>
#include <string>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "host/webkitgtk/wkg_gl_renderer.hpp"

namespace tolvara::host::webkitgtk {
namespace {

bool hasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

template <typename Function>
Function eglFunction(const char* name) {
  return reinterpret_cast<Function>(eglGetProcAddress(name));
}

// The EGL display WebKit itself opens on this GDK display: same platform, same native display,
// no attributes, so EGL hands both of us the one display.
EGLDisplay eglDisplayFor(GdkDisplay* display) {
  EGLenum platform = 0;
  void* native = nullptr;
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    platform = EGL_PLATFORM_X11_KHR;
    native = gdk_x11_display_get_xdisplay(display);
  } else if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    platform = EGL_PLATFORM_WAYLAND_KHR;
    native = gdk_wayland_display_get_wl_display(display);
  } else {
    return EGL_NO_DISPLAY;  // Broadway and the like draw without GL
  }
  if (!hasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_platform_base")) {
    return EGL_NO_DISPLAY;
  }
  const auto getPlatformDisplay = eglFunction<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  return getPlatformDisplay != nullptr ? getPlatformDisplay(platform, native, nullptr) : EGL_NO_DISPLAY;
}

// GL_RENDERER of a throw-away OpenGL ES context without a surface, or empty when none can be made.
std::string rendererOf(EGLDisplay display) {
  if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context") ||
      eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
    return {};
  }
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context") &&
      (eglChooseConfig(display, wanted, &config, 1, &configs) != EGL_TRUE || configs < 1)) {
    return {};
  }
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return {};
  std::string renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
    constexpr unsigned glRenderer = 0x1F01;  // GL_RENDERER, without pulling in a GL header
    using GetString = const unsigned char* (*)(unsigned);
    if (const auto getString = eglFunction<GetString>("glGetString")) {
      if (const unsigned char* text = getString(glRenderer)) renderer = reinterpret_cast<const char*>(text);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

}  // namespace

RenderingPath chooseRenderingPath(GdkDisplay* gdkDisplay) {
  EGLDisplay display = eglDisplayFor(gdkDisplay);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    return RenderingPath::software;
  }
  // Mesa names its driver without a context: the cheap answer, and enough for most machines.
  if (hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    using DriverName = const char* (*)(EGLDisplay);
    if (const auto driverName = eglFunction<DriverName>("eglGetDisplayDriverName")) {
      const char* name = driverName(display);
      const GlKind kind = glKindOfDriver(name != nullptr ? name : "");
      if (kind != GlKind::unknown)
        return kind == GlKind::software ? RenderingPath::software : RenderingPath::accelerated;
    }
  }
  return glKindOfRenderer(rendererOf(display)) == GlKind::software ? RenderingPath::software : RenderingPath::accelerated;
}

}  // namespace tolvara::host::webkitgtk
