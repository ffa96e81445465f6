// Test-only stand-in for the desktop's file manager on the session bus: owns
// org.freedesktop.FileManager1, appends the URIs of every ShowItems call to RECORD (one a line),
// prints "ready" once it owns the name, and ends on SIGTERM.
//   tolvara-fake-file-manager RECORD

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// GDBus checks incoming calls against this description, so the argument types here must stay in
// step with the "(as&s)" that onMethodCall unpacks.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)XML";

// Lives on main's stack and reaches the callbacks as user data; they run inside g_main_loop_run,
// so it outlives them.
struct Service {
  std::string record;
  GDBusNodeInfo* info = nullptr;
  GMainLoop* loop = nullptr;
  // Exit code: stays 0 when SIGTERM ends the loop, becomes 1 when the name is refused or lost.
  int status = 0;
};

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startupId = nullptr;
  // "as" allocates an iterator that must be freed below; "&s" only borrows from parameters, so
  // startupId must not be.
  g_variant_get(parameters, "(as&s)", &uris, &startupId);
  {
    // Written and closed before the answer: the caller reads the file as soon as it has one.
    std::ofstream out(service->record, std::ios::app);
    // Borrowed as well, so no g_free. Two URIs append two lines, an empty list none.
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) out << uri << '\n';
  }
  g_variant_iter_free(uris);
  // A null value sends the empty reply, which fits a method with no out arguments.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolvara-fake-file-manager RECORD\n");
    return 2;
  }
  Service service;
  service.record = argv[1];
  service.info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  service.loop = g_main_loop_new(nullptr, FALSE);
  // Callbacks fire only once the loop runs. The object is registered when the bus is acquired,
  // before the name is requested, so whoever sees the name can already call it. DO_NOT_QUEUE makes
  // a taken name fail at once instead of waiting for its owner.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection* bus, const gchar*, gpointer data) {
        auto* s = static_cast<Service*>(data);
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", s->info->interfaces[0], &vtable, s,
                                          nullptr, nullptr);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        // Into a pipe stdout is block-buffered; without the flush a waiting parent would not see
        // the line.
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar* name, gpointer data) {
        auto* s = static_cast<Service*>(data);
        std::fprintf(stderr, "tolvara-fake-file-manager: could not own %s\n", name);
        s->status = 1;
        g_main_loop_quit(s->loop);
      },
      &service, nullptr);
  // GLib dispatches this from the main loop, not in signal context, so quitting the loop here is
  // allowed.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean(G_SOURCE_REMOVE);
      },
      service.loop);
  g_main_loop_run(service.loop);
  g_main_loop_unref(service.loop);
  g_dbus_node_info_unref(service.info);
  return service.status;
}
