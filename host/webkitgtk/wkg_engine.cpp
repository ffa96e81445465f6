// The WebKitGTK engine: the GLib main loop, one web context per data folder, the custom schemes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "host/webkitgtk/wkg_engine.hpp"
#include "host/webkitgtk/wkg_language_tags.hpp"
#include "host/webkitgtk/wkg_rendering.hpp"
#include "host/webkitgtk/wkg_requests.hpp"
#include "host/webkitgtk/wkg_window.hpp"

namespace tolvara::host {
namespace {

using webkitgtk::WkgWindow;

void setPreferredLanguages(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  const std::vector<std::string> tags = webkitgtk::bcp47FromLocaleNames(names);
  std::vector<const gchar*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// Why nothing can be stored in `folder`, or empty when a file can be made and written there. The
// test is a real write: permission bits alone say nothing about read-only mounts or a full disk.
std::string unwritableReason(const std::string& folder) {
  std::string probe = folder + G_DIR_SEPARATOR_S ".tolvara-write-check-XXXXXX";
  const int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    errno = 0;
    if (::write(fd, "x", 1) != 1) error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0) error = errno;
    g_unlink(probe.c_str());
  }
  if (error == 0) return {};
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

class WkgEngine final : public Engine {
public:
  explicit WkgEngine(WebKitGtkOptions options) : renderingPath_(options.renderingPath) {}
  WkgEngine(const WkgEngine&) = delete;
  WkgEngine& operator=(const WkgEngine&) = delete;

  ~WkgEngine() override {
    windows_.clear();
    for (auto& [folder, context] : contexts_) g_object_unref(context);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
  }

  int run(std::function<void()> onReady) override {
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      // One line, worded like the core's other run failures; the loop never starts.
      std::fprintf(stderr, "error while running application: GTK cannot open the display %s\n",
                   display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)");
      return 101;
    }
    if (quitRequested_) return exitCode_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    postToMain(std::move(onReady));
    g_main_loop_run(loop_);
    return exitCode_;
  }

  Result<std::shared_ptr<EngineWindow>> openWindow(const WindowSettings& settings, const IconImage& icon,
                                                   std::string_view appId, WebViewServices services) override {
    Result<WebKitWebContext*> context = contextFor(settings, appId);
    if (!context) return fail(context.error());
    const std::string label = settings.label;
    // Once, before the first web view exists: every view of the process draws the same way.
    if (!renderingPath_) renderingPath_ = webkitgtk::chooseRenderingPath(gdk_display_get_default());
    auto window = std::make_shared<WkgWindow>(settings, std::move(services), [this, label] { windowClosed(label); });
    Result<void> opened = window->open(settings, icon, context.value(), *renderingPath_);
    if (!opened) return fail(opened.error());
    windows_[label] = window;
    return std::shared_ptr<EngineWindow>(window);
  }

  void postToMain(std::function<void()> fn) override {
    if (!fn) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void quit(int code) override {
    exitCode_ = code;
    quitRequested_ = true;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  EngineProfile profile() const override { return {OriginForm::customScheme, MessageChannel::webkitHandler}; }

private:
  void windowClosed(const std::string& label) {
    // The GTK window is already gone; drop our object once the signal emission is over.
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::shared_ptr<WkgWindow> closing = std::move(it->second);
    windows_.erase(it);
    postToMain([closing] {});
    if (windows_.empty()) quit(0);
  }

  // One context per data folder: two contexts must never share one folder.
  Result<WebKitWebContext*> contextFor(const WindowSettings& settings, std::string_view appId) {
    std::string folder;
    // Caches go under the XDG cache home, apart from what must last (freedesktop convention);
    // a folder given in the settings keeps both.
    std::string cacheFolder;
    if (settings.incognito) {
      folder = ":ephemeral:";
    } else if (settings.dataDirectory) {
      folder = *settings.dataDirectory;
    } else if (const gchar* dataHome = g_get_user_data_dir(); dataHome != nullptr && *dataHome != '\0') {
      gchar* joined = g_build_filename(dataHome, std::string(appId).c_str(), nullptr);
      folder = joined;
      g_free(joined);
      if (const gchar* cacheHome = g_get_user_cache_dir(); cacheHome != nullptr && *cacheHome != '\0') {
        gchar* cache = g_build_filename(cacheHome, std::string(appId).c_str(), nullptr);
        cacheFolder = cache;
        g_free(cache);
      }
    }
    if (cacheFolder.empty()) cacheFolder = folder;
    if (auto found = contexts_.find(folder); found != contexts_.end()) return found->second;

    WebKitWebsiteDataManager* manager = nullptr;
    if (settings.incognito) {
      manager = webkit_website_data_manager_new_ephemeral();
    } else if (!folder.empty()) {
      if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        const int error = errno;
        return fail("failed to create the web data folder " + folder + ": " + std::strerror(error) + " (os error " +
                    std::to_string(error) + ")");
      }
      // WebKit would lose the theme choice silently. Say so once; the dictionary itself needs no
      // folder, and a choice stored earlier can still be read, so the program runs on.
      if (const std::string reason = unwritableReason(folder); !reason.empty()) {
        std::fprintf(stderr, "warning: the web data folder %s cannot be written: %s; the theme choice will not be kept\n",
                     folder.c_str(), reason.c_str());
      }
      // Local storage (the theme choice) and cookies in the data folder, where earlier runs kept them.
      manager = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                                cacheFolder.c_str(), nullptr);
    }
    WebKitWebContext* context = manager != nullptr ? webkit_web_context_new_with_website_data_manager(manager)
                                                   : webkit_web_context_new();
    if (manager != nullptr) g_object_unref(manager);
    // Everything comes from memory through our own scheme; a document-viewer cache keeps the
    // web process from holding second copies.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    setPreferredLanguages(context);
    // Registered before any view navigates; both answer on the main thread.
    webkit_web_context_register_uri_scheme(context, pageSchemeName, webkitgtk::answerAssetScheme, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, channelSchemeName, webkitgtk::answerIpcScheme, nullptr, nullptr);
    contexts_.emplace(folder, context);
    return context;
  }

  std::optional<RenderingPath> renderingPath_;
  GMainLoop* loop_ = nullptr;
  int exitCode_ = 0;
  bool quitRequested_ = false;
  std::map<std::string, WebKitWebContext*> contexts_;
  std::map<std::string, std::shared_ptr<WkgWindow>> windows_;
};

}  // namespace

std::unique_ptr<Engine> makeWebKitGtkEngine(WebKitGtkOptions options) { return std::make_unique<WkgEngine>(options); }

Result<RenderingPath> machineRenderingPath() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK cannot open the display");
  return webkitgtk::chooseRenderingPath(gdk_display_get_default());
}

}  // namespace tolvara::host
