#pragma once
// The host's own drop handling on the web view: files dragged onto it from outside are reported
// to the core as the four drag events; nothing dropped ever reaches the page.

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "host/engine.hpp"

namespace tolvara::host::webkitgtk {

class DropReporter {
public:
  using Report = std::function<void(DragEventKind, std::vector<std::string>, double, double)>;

  // Takes the drags from outside `view` (see wkg_drop.cpp); `report`, when set, gets the kind, the
  // paths (none for leave) and the pointer in logical pixels of the view. Main thread.
  DropReporter(GtkWidget* view, Report report);
  // Drops a leave still waiting to be reported and lets go of the view's signals.
  ~DropReporter();
  DropReporter(const DropReporter&) = delete;
  DropReporter& operator=(const DropReporter&) = delete;

  // The view is gone with its window: its signals are not touched again.
  void forget() { view_ = nullptr; }

private:
  void connect();
  void reportDrag(DragEventKind kind, double x, double y);

  GtkWidget* view_;
  Report report_;

  // Drag state: GTK reports motion, data, leave and drop separately; see connect.
  struct DragState {
    bool entered = false;
    bool requested = false;     // the dragged data has been asked for
    bool carriesFiles = false;  // the drag offers a URI list
    bool finished = false;      // between a drop or leave and the next motion
    std::vector<std::string> paths;
    double x = 0;
    double y = 0;
    guint pendingLeave = 0;
    // A drop or new motion after a leave means the drag went on: the leave is not reported.
    void cancelPendingLeave() {
      if (pendingLeave != 0) g_source_remove(pendingLeave);
      pendingLeave = 0;
    }
    // After a drop or a leave: data still on its way belongs to the drag that ended.
    void end() {
      cancelPendingLeave();
      *this = DragState{};
      finished = true;
    }
  } drag_;
};

}  // namespace tolvara::host::webkitgtk
