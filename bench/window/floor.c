/* The floor of the window bench: a bare GTK 3 window with a WebKitGTK web view showing the same
 * page, read from the page build's folder under the same origin, with nothing of the program's
 * own (no start-up scripts, no command channel, no compressed bundle, engine defaults otherwise).
 *
 *   tolvara-floor PAGE_DIR DATA_DIR [--no-compositing]
 *
 * --no-compositing sets the hardware acceleration policy to "never", the engine's own switch. */

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *page_dir;

static const char *content_type(const char *path) {
  static const struct {
    const char *suffix, *type;
  } types[] = {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},         {".png", "image/png"},
               {".ttf", "font/ttf"},   {".ico", "image/x-icon"},   {".json", "application/json"}};
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i)
    if (g_str_has_suffix(path, types[i].suffix)) return types[i].type;
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strstr(path, "..") != NULL) path = "/index.html";
  gchar *relative = g_uri_unescape_string(path, NULL);
  gchar *file = g_build_filename(page_dir, relative, NULL);
  gchar *bytes = NULL;
  gsize size = 0;
  GError *error = NULL;
  if (!g_file_get_contents(file, &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(file));
    g_object_unref(stream);
  }
  g_free(file);
  g_free(relative);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    g_printerr("usage: %s PAGE_DIR DATA_DIR [--no-compositing]\n", argv[0]);
    return 2;
  }
  page_dir = argv[1];
  gboolean no_compositing = argc > 3 && strcmp(argv[3], "--no-compositing") == 0;
  gtk_init(&argc, &argv);

  WebKitWebsiteDataManager *manager = webkit_website_data_manager_new("base-data-directory", argv[2],
                                                                      "base-cache-directory", argv[2], NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "tolvara", serve, NULL, NULL);

  WebKitSettings *settings = webkit_settings_new();
  if (no_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tolvara floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tolvara://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
