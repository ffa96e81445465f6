#include "host/webkitgtk/wkg_drop.hpp"

#include <utility>

namespace tolvara::host::webkitgtk {
namespace {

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

// A drag that did not start in `view` itself: another program's, or another window's.
bool dragFromOutside(GtkWidget* view, GdkDragContext* context) { return gtk_drag_get_source_widget(context) != view; }

}  // namespace

DropReporter::DropReporter(GtkWidget* view, Report report) : view_(view), report_(std::move(report)) { connect(); }

DropReporter::~DropReporter() {
  drag_.cancelPendingLeave();
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
}

// Drags from outside the view are ours alone: WebKit never sees them, so nothing dropped (a file,
// or text from another program) can land in a text field or navigate the page. Drags that start
// in the page itself stay WebKit's. For outside drags GTK 3 gives drag-motion (repeatedly),
// drag-data-received (once we asked for the data), drag-leave (also right before a drop) and
// drag-drop. We report "enter" once the dragged paths are known, "over" for later motions, "drop"
// on the drop, and "leave" only when no drop follows in the same main-loop turn. Drags that carry
// no file:// URIs are refused and not reported.
void DropReporter::connect() {
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                  guint, guint, gpointer self) {
                     if (!dragFromOutside(view, context)) return;
                     g_signal_stop_emission_by_name(view, "drag-data-received");
                     auto* w = static_cast<DropReporter*>(self);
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
                     auto* w = static_cast<DropReporter*>(self);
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
  g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, guint, gpointer self) {
                     if (!dragFromOutside(view, context)) return;
                     g_signal_stop_emission_by_name(view, "drag-leave");
                     auto* w = static_cast<DropReporter*>(self);
                     if (!w->drag_.entered) {
                       w->drag_ = {};
                       return;
                     }
                     if (w->drag_.pendingLeave != 0) return;
                     w->drag_.pendingLeave = g_idle_add(
                         +[](gpointer data) -> gboolean {
                           auto* reporter = static_cast<DropReporter*>(data);
                           reporter->drag_.pendingLeave = 0;
                           reporter->reportDrag(DragEventKind::leave, reporter->drag_.x, reporter->drag_.y);
                           reporter->drag_.end();
                           return G_SOURCE_REMOVE;
                         },
                         w);
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                                  gpointer self) -> gboolean {
                     if (!dragFromOutside(view, context)) return FALSE;
                     auto* w = static_cast<DropReporter*>(self);
                     if (w->drag_.entered) w->reportDrag(DragEventKind::drop, x, y);
                     w->drag_.end();  // also drops the leave that GTK sent just before the drop
                     // Nothing was done with the files: the source must not treat them as moved.
                     gtk_drag_finish(context, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   this);
}

void DropReporter::reportDrag(DragEventKind kind, double x, double y) {
  if (!report_) return;
  std::vector<std::string> paths = kind == DragEventKind::leave ? std::vector<std::string>{} : drag_.paths;
  report_(kind, std::move(paths), x, y);
}

}  // namespace tolvara::host::webkitgtk
