#pragma once
// One GTK window with its WebKit web view, as the core's EngineWindow.

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "host/engine.hpp"
#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara::host::webkitgtk {

class WkgWindow final : public EngineWindow {
public:
  // `onDestroyed` runs on the main thread once the GTK window is gone.
  WkgWindow(const WindowSettings& settings, WebViewServices services, std::function<void()> onDestroyed);
  ~WkgWindow() override;
  WkgWindow(const WkgWindow&) = delete;
  WkgWindow& operator=(const WkgWindow&) = delete;

  // Creates the window and web view on `context`, drawing by `path`, registers scripts and
  // handlers, shows the window and starts loading the start URL. Main thread; the error text says
  // what failed.
  [[nodiscard]] Result<void> open(const WindowSettings& settings, const IconImage& icon, WebKitWebContext* context,
                                  RenderingPath path);

  [[nodiscard]] std::string label() const override { return label_; }
  void evaluateScript(std::string js) override;
  [[nodiscard]] WindowState state() const override;
  void toggleMaximize() override;

  // Answers a request of the asset scheme / of the command channel scheme sent by this window.
  void answerAssetRequest(WebKitURISchemeRequest* request);
  void answerIpcRequest(WebKitURISchemeRequest* request);

  // The window whose web view this is, or nullptr.
  [[nodiscard]] static WkgWindow* fromWebView(WebKitWebView* view);

private:
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  void connectDragReporting();
  void reportDrag(DragEventKind kind, double x, double y);

  std::string label_;
  bool maximizable_;
  bool minimizable_;
  WebViewServices services_;
  std::function<void()> onDestroyed_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  // Drag state: GTK reports motion, data, leave and drop separately; see connectDragReporting.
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
