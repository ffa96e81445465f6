// Opening links and revealing files through the desktop: GIO's default handlers, plain argv
// spawning and the freedesktop file manager interface. No shell is involved anywhere.

#include <string>
#include <vector>

#include <gio/gio.h>

#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara::host {
namespace {

Error fromGError(GError* error, const char* fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return Error{std::move(message)};
}

// GIO takes C strings: a NUL inside would open a shorter text than the one we were given.
Result<void> refuseNul(const char* what, const std::string& text) {
  if (text.find('\0') != std::string::npos) return fail(std::string(what) + " contains a NUL byte");
  return {};
}

std::string fileUri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

Result<void> launchDefault(const std::string& uri) {
  if (auto clean = refuseNul("the address", uri); !clean) return clean;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return fromGError(error, "no application is registered for this address");
  }
  return {};
}

class GioOpener final : public SystemOpener {
public:
  // The address as a URI, never looked up as a path: a folder that happens to be named like it
  // ("https:" under the working folder) is not what was asked for.
  Result<void> openWithDefaultHandler(const std::string& url) override { return launchDefault(url); }

  Result<void> openFolder(const std::string& path) override {
    if (auto clean = refuseNul("the folder path", path); !clean) return clean;
    return launchDefault(fileUri(path));
  }

  Result<void> openWith(const std::string& program, const std::string& url) override {
    if (program.empty()) return fail("no program given to open " + url + " with");
    if (auto clean = refuseNul("the program name", program); !clean) return clean;
    if (auto clean = refuseNul("the address", url); !clean) return clean;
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
    for (const std::string& path : paths) {
      if (auto clean = refuseNul("the item path", path); !clean) return clean;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return fromGError(error, "no session bus");
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : paths) g_variant_builder_add(&uris, "s", fileUri(path).c_str());
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return fromGError(error, "the file manager did not answer");
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

std::unique_ptr<SystemOpener> makeGioOpener() { return std::make_unique<GioOpener>(); }

}  // namespace tolvara::host
