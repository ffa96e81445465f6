// Opening links and revealing files through the desktop: GIO's default handlers, plain argv
// spawning and the freedesktop file manager interface. No shell is involved anywhere.

#include <string>
#include <vector>

#include <gio/gio.h>

#include "host/webkitgtk/webkitgtk_engine.hpp"

namespace tolvara::host {
namespace {

Error fromGError(GError* error, const char* fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return Error{std::move(message)};
}

bool isDirectory(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE; }

std::string fileUri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

Result<void> launchDefault(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return fromGError(error, "no application is registered for this address");
  }
  return {};
}

class GioOpener final : public SystemOpener {
public:
  Result<void> openWithDefaultHandler(const std::string& url) override {
    // A folder path opens in the file manager; every other text is handed over as a URI.
    if (isDirectory(url)) return launchDefault(fileUri(url));
    return launchDefault(url);
  }

  Result<void> openWith(const std::string& program, const std::string& url) override {
    if (program.empty()) return fail("no program given to open " + url + " with");
    // argv[1] is the address as it came: never parsed by a shell, never split.
    gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
      return fromGError(error, "failed to start the program");
    }
    return {};
  }

  // The freedesktop file manager interface over the session bus.
  Result<void> showItems(const std::vector<std::string>& paths) override {
    if (paths.empty()) return fail("no items to show");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return fromGError(error, "no session bus");
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : paths) g_variant_builder_add(&uris, "s", fileUri(path).c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return fromGError(error, "the file manager did not answer");
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

std::unique_ptr<SystemOpener> makeGioOpener() { return std::make_unique<GioOpener>(); }

}  // namespace tolvara::host
