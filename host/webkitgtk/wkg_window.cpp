#include "host/webkitgtk/wkg_window.hpp"

#include <cmath>
#include <utility>

#include "host/webkitgtk/wkg_workarounds.hpp"

namespace tolvara::host::webkitgtk {
namespace {

int logicalPixels(double value) {
  if (!std::isfinite(value) || value < 0) return 0;
  if (value > 1e6) return 1000000;
  return static_cast<int>(std::lround(value));
}

std::int64_t physical(int logical, int scale) {
  return static_cast<std::int64_t>(logical) * static_cast<std::int64_t>(scale);
}

}  // namespace

WkgWindow::WkgWindow(const WindowSettings& settings, WebViewServices services, std::function<void()> onDestroyed)
    : label_(settings.label),
      maximizable_(settings.maximizable),
      minimizable_(settings.minimizable),
      services_(std::move(services)),
      onDestroyed_(std::move(onDestroyed)) {}

WkgWindow::~WkgWindow() {
  // The drop reporter and the view let go of the view's signals before the window goes.
  drop_.reset();
  view_.reset();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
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

  Result<std::unique_ptr<WkgWebView>> view = WkgWebView::create(s, services_, context, path);
  if (!view) return fail(view.error());
  view_ = std::move(view.value());
  WebKitWebView* widget = view_->widget();
  workarounds::connectReloadKeys(window_, widget);
  if (s.dragDropEnabled) drop_ = std::make_unique<DropReporter>(GTK_WIDGET(widget), services_.onDrag);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(widget));
  view_->load(services_.startUrl);

  if (s.maximized) gtk_window_maximize(window_);
  if (s.fullscreen) gtk_window_fullscreen(window_);
  if (s.visible) {
    gtk_widget_show_all(windowWidget);
    if (s.focus) {
      gtk_window_present(window_);
      gtk_widget_grab_focus(GTK_WIDGET(widget));
    }
  } else {
    gtk_widget_show(GTK_WIDGET(widget));
  }
  return {};
}

void WkgWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WkgWindow*>(self);
  if (window->view_) window->view_->forget();
  if (window->drop_) window->drop_->forget();
  window->window_ = nullptr;
  // A copy: the core may drop its reference to this window from inside the call.
  if (auto closed = window->services_.onClosed) closed();
  if (window->onDestroyed_) {
    auto notify = std::move(window->onDestroyed_);
    notify();
  }
}

void WkgWindow::evaluateScript(std::string js) {
  if (view_) view_->evaluateScript(js);
}

WindowState WkgWindow::state() const {
  WindowState st;
  st.maximizable = maximizable_;
  st.minimizable = minimizable_;
  st.theme = workarounds::gtkPrefersDark() ? Theme::dark : Theme::light;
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

}  // namespace tolvara::host::webkitgtk
