#include "host/webkitgtk/wkg_window.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "host/webkitgtk/wkg_schemes.hpp"
#include "host/webkitgtk/wkg_workarounds.hpp"

namespace tolvara::host::webkitgtk {
namespace {

constexpr const char* windowKey = "tolvara-window";

int logicalPixels(double value) {
  if (!std::isfinite(value) || value < 0) return 0;
  if (value > 1e6) return 1000000;
  return static_cast<int>(std::lround(value));
}

std::int64_t physical(int logical, int scale) {
  return static_cast<std::int64_t>(logical) * static_cast<std::int64_t>(scale);
}

// The theme WebKit reports to the page as "prefers-color-scheme" (WebKitGTK 2.50, measured by the
// engine tests): dark when GTK is asked for the dark variant; otherwise GTK_THEME, when set, stands
// for the theme name (GTK reads it itself and never shows it in its settings) and may name the
// ":dark" variant; a theme name ending in "-dark" or "-Dark" is dark. Case matters, as there.
bool gtkPrefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
  const auto darkName = [](const char* name) {
    return name != nullptr && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark"));
  };
  bool dark = preferDark != FALSE;
  if (!dark) {
    const gchar* variable = g_getenv("GTK_THEME");
    dark = variable != nullptr ? g_str_has_suffix(variable, ":dark") || darkName(variable) : darkName(themeName);
  }
  g_free(themeName);
  return dark;
}

void addStartupScripts(WebKitUserContentManager* manager, const std::vector<StartupScript>& scripts) {
  for (const StartupScript& script : scripts) {
    WebKitUserScript* userScript = webkit_user_script_new(
        script.source.c_str(),
        script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, userScript);
    webkit_user_script_unref(userScript);
  }
}

WebKitSettings* makeSettings(const WindowSettings& s, RenderingPath path) {
  WebKitSettings* settings = webkit_settings_new();
  // The engine's own switch, not WEBKIT_DISABLE_COMPOSITING_MODE: it applies to this view only
  // and leaves the environment of everything we start alone.
  if (path == RenderingPath::software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_javascript(settings, s.javascriptDisabled ? FALSE : TRUE);
  // Developer tools stay off in this build whatever the window settings say: no Inspect entry
  // in the context menu, and F12 / Ctrl+Shift+I do nothing.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (s.userAgent) webkit_settings_set_user_agent(settings, s.userAgent->c_str());
  return settings;
}

std::vector<std::string> pathsFromUris(gchar** uris) {
  std::vector<std::string> paths;
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

// The engine's reload keys, which a plain WebKitGTK view does not have: F5 or Ctrl+R reloads,
// with Shift (or Ctrl+F5) past the cache. Taken at the window, before the page sees them.
void connectReloadKeys(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     const guint relevant = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                                            GDK_META_MASK | GDK_HYPER_MASK;
                     const guint modifiers = key->state & relevant;
                     const guint keyval = gdk_keyval_to_lower(key->keyval);
                     const guint others = modifiers & ~guint{GDK_CONTROL_MASK | GDK_SHIFT_MASK};
                     const bool f5 = keyval == GDK_KEY_F5 && others == 0;
                     const bool ctrlR = keyval == GDK_KEY_r && (modifiers & GDK_CONTROL_MASK) != 0 && others == 0;
                     if (!f5 && !ctrlR) return FALSE;
                     auto* target = WEBKIT_WEB_VIEW(data);
                     const bool pastCache = (modifiers & GDK_SHIFT_MASK) != 0 || (f5 && (modifiers & GDK_CONTROL_MASK) != 0);
                     if (pastCache) {
                       webkit_web_view_reload_bypass_cache(target);
                     } else {
                       webkit_web_view_reload(target);
                     }
                     return TRUE;
                   }),
                   view);
}

// A drag that did not start in `view` itself: another program's, or another window's.
bool dragFromOutside(GtkWidget* view, GdkDragContext* context) { return gtk_drag_get_source_widget(context) != view; }

}  // namespace

WkgWindow::WkgWindow(const WindowSettings& settings, WebViewServices services, std::function<void()> onDestroyed)
    : label_(settings.label),
      maximizable_(settings.maximizable),
      minimizable_(settings.minimizable),
      services_(std::move(services)),
      onDestroyed_(std::move(onDestroyed)) {}

WkgWindow::~WkgWindow() {
  drag_.cancelPendingLeave();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_object_set_data(G_OBJECT(view_), windowKey, nullptr);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    }
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

WkgWindow* WkgWindow::fromWebView(WebKitWebView* view) {
  return view == nullptr ? nullptr : static_cast<WkgWindow*>(g_object_get_data(G_OBJECT(view), windowKey));
}

Result<void> WkgWindow::open(const WindowSettings& s, const IconImage& icon, WebKitWebContext* context,
                             RenderingPath path) {
  const std::size_t iconBytes = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != iconBytes) {
    return fail("window icon: " + std::to_string(icon.rgba.size()) + " bytes of RGBA for " +
                std::to_string(icon.width) + " x " + std::to_string(icon.height) + " pixels");
  }

  GtkWidget* windowWidget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (windowWidget == nullptr) return fail("failed to create window");
  window_ = GTK_WINDOW(windowWidget);
  gtk_window_set_title(window_, s.title.c_str());
  gtk_window_set_default_size(window_, logicalPixels(s.width), logicalPixels(s.height));

  // The window manager enforces these from now on; GTK works in logical pixels already.
  GdkGeometry geometry{};
  int hints = 0;
  if (s.minWidth || s.minHeight) {
    geometry.min_width = logicalPixels(s.minWidth.value_or(0));
    geometry.min_height = logicalPixels(s.minHeight.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (s.maxWidth || s.maxHeight) {
    geometry.max_width = s.maxWidth ? logicalPixels(*s.maxWidth) : G_MAXSHORT;
    geometry.max_height = s.maxHeight ? logicalPixels(*s.maxHeight) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));

  // The pixels live in the executable's read-only data for the whole run: no copy.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window_, pixbuf);
  g_object_unref(pixbuf);

  gtk_window_set_resizable(window_, s.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, s.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window_, s.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, s.alwaysOnTop ? TRUE : FALSE);
  gtk_window_set_keep_below(window_, s.alwaysOnBottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, s.skipTaskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, s.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, s.focus ? TRUE : FALSE);
  if (s.visibleOnAllWorkspaces) gtk_window_stick(window_);
  if (s.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  } else if (s.x && s.y) {
    gtk_window_move(window_, logicalPixels(*s.x), logicalPixels(*s.y));
  }
  if (s.theme) {
    // An explicit window theme; without one GTK (and WebKit's colour scheme with it) follows the desktop.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *s.theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

  WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
  addStartupScripts(contentManager, services_.startupScripts);
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager, messageChannelName, nullptr);
  g_signal_connect(contentManager, "script-message-with-reply-received::ipc", G_CALLBACK(onScriptMessage), this);

  WebKitSettings* settings = makeSettings(s, path);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                       "user-content-manager", contentManager, nullptr));
  g_object_unref(settings);
  g_object_unref(contentManager);
  if (view_ == nullptr) return fail("failed to create webview: WebKit refused the web view");
  g_object_set_data(G_OBJECT(view_), windowKey, this);

  if (s.backgroundColor || s.transparent) {
    GdkRGBA colour{1, 1, 1, 1};
    if (s.backgroundColor) {
      colour = {s.backgroundColor->r / 255.0, s.backgroundColor->g / 255.0, s.backgroundColor->b / 255.0,
                s.backgroundColor->a / 255.0};
    }
    if (s.transparent) colour.alpha = 0;
    webkit_web_view_set_background_color(view_, &colour);
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* window = static_cast<WkgWindow*>(self);
                     if (event == WEBKIT_LOAD_COMMITTED && window->services_.onNewDocument) {
                       window->services_.onNewDocument();
                     }
                   }),
                   this);
  // target="_blank" and window.open: no second window; the link script hands qualifying links
  // to the system before it comes to this.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  workarounds::blockTouchpadPinch(view_);
  connectReloadKeys(window_, view_);
  if (s.dragDropEnabled) connectDragReporting();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, services_.startUrl.c_str());

  if (s.maximized) gtk_window_maximize(window_);
  if (s.fullscreen) gtk_window_fullscreen(window_);
  if (s.visible) {
    gtk_widget_show_all(windowWidget);
    if (s.focus) {
      gtk_window_present(window_);
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
  }
  return {};
}

void WkgWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WkgWindow*>(self);
  if (window->view_ != nullptr) g_object_set_data(G_OBJECT(window->view_), windowKey, nullptr);
  window->window_ = nullptr;
  window->view_ = nullptr;
  // A copy: the core may drop its reference to this window from inside the call.
  if (auto closed = window->services_.onClosed) closed();
  if (window->onDestroyed_) {
    auto notify = std::move(window->onDestroyed_);
    notify();
  }
}

gboolean WkgWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  return workarounds::ignoreDroppedFileNavigation(decision, type) ? TRUE : FALSE;
}

gboolean WkgWindow::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* window = static_cast<WkgWindow*>(self);
  if (!window->services_.handleIpcMessage) return FALSE;
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  const char* uri = window->view_ != nullptr ? webkit_web_view_get_uri(window->view_) : nullptr;

  // The reply may come later (worker commands): keep it, and the script context the message came
  // in, where the reply value has to be made, until then.
  struct Pending {
    Pending(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
      g_object_unref(context);
      webkit_script_message_reply_unref(reply);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
  // The core answers at most once.
  window->services_.handleIpcMessage(message, uri != nullptr ? uri : "", [pending](std::string answer) {
    JSCValue* result = jsc_value_new_string(pending->context, answer.c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  });
  return TRUE;
}

void WkgWindow::answerAssetRequest(WebKitURISchemeRequest* request) {
  std::optional<HttpRequest> read = readSchemeRequest(request);
  if (!read || !services_.serveAsset) {
    finishBadRequest(request);
    return;
  }
  finishSchemeRequest(request, services_.serveAsset(*read));
}

void WkgWindow::answerIpcRequest(WebKitURISchemeRequest* request) {
  std::optional<HttpRequest> read = readSchemeRequest(request);
  if (!read || !services_.handleIpcRequest) {
    finishBadRequest(request);
    return;
  }
  // The core may answer later from the main loop, or never (a wrong key): hold the request.
  g_object_ref(request);
  auto held = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  // The core answers at most once.
  services_.handleIpcRequest(*read, [held](HttpResponse response) { finishSchemeRequest(held.get(), std::move(response)); });
}

void WkgWindow::evaluateScript(std::string js) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

WindowState WkgWindow::state() const {
  WindowState st;
  st.maximizable = maximizable_;
  st.minimizable = minimizable_;
  st.theme = gtkPrefersDark() ? Theme::dark : Theme::light;
  if (window_ == nullptr) {
    st.visible = false;
    return st;
  }
  const char* title = gtk_window_get_title(window_);
  st.title = title != nullptr ? title : "";
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  st.scaleFactor = scale;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  st.innerSize = {physical(width, scale), physical(height, scale)};
  st.outerSize = st.innerSize;
  if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_))) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdkWindow, &x, &y);
    st.innerPosition = {physical(x, scale), physical(y, scale)};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdkWindow, &frame);
    st.outerPosition = {physical(frame.x, scale), physical(frame.y, scale)};
    st.outerSize = {physical(frame.width, scale), physical(frame.height, scale)};
    const GdkWindowState flags = gdk_window_get_state(gdkWindow);
    st.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    st.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    st.alwaysOnTop = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  }
  st.maximized = gtk_window_is_maximized(window_) != FALSE;
  st.focused = gtk_window_is_active(window_) != FALSE;
  st.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  st.resizable = gtk_window_get_resizable(window_) != FALSE;
  st.closable = gtk_window_get_deletable(window_) != FALSE;
  st.decorated = gtk_window_get_decorated(window_) != FALSE;
  st.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_)) != FALSE;
  return st;
}

void WkgWindow::toggleMaximize() {
  if (window_ == nullptr) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else if (maximizable_) {
    gtk_window_maximize(window_);
  }
}

// Drags from outside the view are ours alone: WebKit never sees them, so nothing dropped (a file,
// or text from another program) can land in a text field or navigate the page. Drags that start
// in the page itself stay WebKit's. For outside drags GTK 3 gives drag-motion (repeatedly),
// drag-data-received (once we asked for the data), drag-leave (also right before a drop) and
// drag-drop. We report "enter" once the dragged paths are known, "over" for later motions, "drop"
// on the drop, and "leave" only when no drop follows in the same main-loop turn. Drags that carry
// no file:// URIs are refused and not reported.
void WkgWindow::connectDragReporting() {
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                  guint, guint, gpointer self) {
                     if (!dragFromOutside(view, context)) return;
                     g_signal_stop_emission_by_name(view, "drag-data-received");
                     auto* w = static_cast<WkgWindow*>(self);
                     gchar** uris = gtk_selection_data_get_uris(data);
                     if (uris == nullptr) return;
                     std::vector<std::string> paths = pathsFromUris(uris);
                     g_strfreev(uris);
                     if (paths.empty() || w->drag_.finished) return;
                     w->drag_.paths = std::move(paths);
                     if (!w->drag_.entered) {
                       w->drag_.entered = true;
                       w->reportDrag(DragEventKind::enter, x, y);
                     }
                   }),
                   this);
  g_signal_connect(view_, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer self) -> gboolean {
                     if (!dragFromOutside(view, context)) return FALSE;
                     auto* w = static_cast<WkgWindow*>(self);
                     w->drag_.cancelPendingLeave();
                     w->drag_.finished = false;
                     if (!w->drag_.requested) {
                       w->drag_.requested = true;
                       GtkTargetList* fileTargets = gtk_target_list_new(nullptr, 0);
                       gtk_target_list_add_uri_targets(fileTargets, 0);
                       const GdkAtom target = gtk_drag_dest_find_target(view, context, fileTargets);
                       gtk_target_list_unref(fileTargets);
                       w->drag_.carriesFiles = target != GDK_NONE;
                       if (w->drag_.carriesFiles) gtk_drag_get_data(view, context, target, time);
                     }
                     if (w->drag_.entered) w->reportDrag(DragEventKind::over, x, y);
                     w->drag_.x = x;
                     w->drag_.y = y;
                     // Files are taken as a copy so that the drop arrives here; anything else is refused.
                     gdk_drag_status(context, w->drag_.carriesFiles ? GDK_ACTION_COPY : GdkDragAction(0), time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "drag-leave",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, guint, gpointer self) {
                     if (!dragFromOutside(view, context)) return;
                     g_signal_stop_emission_by_name(view, "drag-leave");
                     auto* w = static_cast<WkgWindow*>(self);
                     if (!w->drag_.entered) {
                       w->drag_ = {};
                       return;
                     }
                     if (w->drag_.pendingLeave != 0) return;
                     w->drag_.pendingLeave = g_idle_add(
                         +[](gpointer data) -> gboolean {
                           auto* win = static_cast<WkgWindow*>(data);
                           win->drag_.pendingLeave = 0;
                           win->reportDrag(DragEventKind::leave, win->drag_.x, win->drag_.y);
                           win->drag_.end();
                           return G_SOURCE_REMOVE;
                         },
                         w);
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer self) -> gboolean {
                     if (!dragFromOutside(view, context)) return FALSE;
                     auto* w = static_cast<WkgWindow*>(self);
                     if (w->drag_.entered) w->reportDrag(DragEventKind::drop, x, y);
                     w->drag_.end();  // also drops the leave that GTK sent just before the drop
                     // Nothing was done with the files: the source must not treat them as moved.
                     gtk_drag_finish(context, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   this);
}

void WkgWindow::reportDrag(DragEventKind kind, double x, double y) {
  if (!services_.onDrag) return;
  std::vector<std::string> paths = kind == DragEventKind::leave ? std::vector<std::string>{} : drag_.paths;
  services_.onDrag(kind, std::move(paths), x, y);
}

}  // namespace tolvara::host::webkitgtk
