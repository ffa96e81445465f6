#pragma once
// The seam between the engine-neutral application core and a web engine (WebKitGTK now,
// WebView2 later). Nothing here names a toolkit type; an engine folder implements these classes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "host/result.hpp"

namespace tolvara::host {

// Name of the engine's script-message channel behind the page's `ipc.postMessage` (on WebKitGTK:
// window.webkit.messageHandlers.ipc, registered with reply; WebView2 has the one unnamed channel
// window.chrome.webview); the shim script calls it.
inline constexpr const char* ipcMessageHandlerName = "ipc";

// Custom schemes: the page's assets and the command channel, both on host "localhost".
inline constexpr const char* assetSchemeName = "tolvara";
inline constexpr const char* ipcSchemeName = "ipc";

// A script the engine runs in every new top-level document before any page script.
struct StartupScript {
  std::string source;
  bool topFrameOnly = true;
};

// One HTTP-like request on a custom scheme (the asset scheme, the command channel "ipc").
struct SchemeRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::vector<std::uint8_t> body;
};

// The answer to a SchemeRequest.
struct SchemeResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The four drag events of files dragged over or dropped on a web view.
enum class DragEventKind { enter, over, drop, leave };

// Pixel pairs in physical pixels.
struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// What the window queries report: a snapshot taken on the main thread.
struct WindowState {
  std::string title;
  PhysicalSize innerSize;
  PhysicalSize outerSize;
  PhysicalPosition innerPosition;
  PhysicalPosition outerPosition;
  double scaleFactor = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool alwaysOnTop = false;
  bool enabled = true;
  Theme theme = Theme::light;
};

// Everything a window's web view needs from the application core. All callbacks run on the
// main thread.
struct WebViewServices {
  std::string pageOrigin;                     // "tolvara://localhost" on WebKitGTK
  std::string startUrl;                       // pageOrigin + "/index.html"
  std::vector<StartupScript> startupScripts;  // in injection order
  // The asset protocol, answered at once.
  std::function<SchemeResponse(const SchemeRequest&)> serveAsset;
  // The command channel over the "ipc" scheme: the handler calls `respond` once, now or later on
  // the main thread, or never (a call with a wrong key).
  std::function<void(const SchemeRequest&, std::function<void(SchemeResponse)> respond)> handleIpcRequest;
  // The message-channel fallback: the text the page posted through `ipc.postMessage` and the URL of
  // the document that posted it. `reply` is called at most once, or never (a wrong key); the engine
  // hands its text to the page as it can: WebKitGTK as the value of the posting's promise, WebView2
  // as a web message (PostWebMessageAsString). The text names its call itself, so the page finds the
  // promise either way.
  std::function<void(const std::string& message, const std::string& pageUrl,
                     std::function<void(std::string)> reply)>
      handleIpcMessage;
  // Files dragged over or dropped on the view, with the pointer position in logical pixels; the core
  // turns them into the page's drag events.
  std::function<void(DragEventKind, std::vector<std::string> paths, double x, double y)> onDrag;
  // The view has committed a new document (the first load, a reload, any navigation): the scripts
  // of the old one are gone, and with them every callback it registered.
  std::function<void()> onNewDocument;
  // The window is gone; nothing may be sent to it any more.
  std::function<void()> onClosed;
};

// The engine's window with its web view, as the core sees it. Main thread only.
class EngineWindow {
public:
  virtual ~EngineWindow() = default;
  // The window's label ("main").
  [[nodiscard]] virtual std::string label() const = 0;
  // Runs a script in the web view's top document; used to deliver events to the page.
  virtual void evaluateScript(std::string js) = 0;
  // A snapshot of the window for the window queries.
  [[nodiscard]] virtual WindowState state() const = 0;
  // Maximizes the window, or restores it when it is maximized.
  virtual void toggleMaximize() = 0;
};

// What an engine provides to the application object.
class Engine {
public:
  virtual ~Engine() = default;
  // Main thread. Runs the event loop, calls onReady once on its first iteration, and returns the
  // loop's exit code when it ends (0 once the last window has closed, or the code given to quit).
  [[nodiscard]] virtual int run(std::function<void()> onReady) = 0;
  // Main thread. Creates the window and its web view from the settings and starts loading
  // services.startUrl; the core has checked the label before. Returns the window or an error text.
  [[nodiscard]] virtual Result<std::shared_ptr<EngineWindow>> openWindow(const WindowSettings& settings,
                                                                         const IconImage& icon,
                                                                         std::string_view appId,
                                                                         WebViewServices services) = 0;
  // Any thread: runs fn on the main thread soon.
  virtual void postToMain(std::function<void()> fn) = 0;
  // Main thread: ends the loop; run() then returns this code.
  virtual void quit(int code) = 0;
  // The origin the page is served under, e.g. "tolvara://localhost".
  [[nodiscard]] virtual std::string pageOrigin() const = 0;
};

// The OS effects of the link opener, behind a seam so tests can fake them. Called on a worker
// thread; each returns the system's error text on failure.
class SystemOpener {
public:
  virtual ~SystemOpener() = default;
  // Opens the URL with the desktop's default handler for its scheme; no shell, no command line.
  // The text goes over as a URI, exactly as given: it is never read as a file path.
  [[nodiscard]] virtual Result<void> openWithDefaultHandler(const std::string& url) = 0;
  // Opens a folder (a file path) with the desktop's default application for folders. The default
  // suits openers whose default handler tells folders from addresses by itself (the Windows shell).
  [[nodiscard]] virtual Result<void> openFolder(const std::string& path) { return openWithDefaultHandler(path); }
  // Starts `program` with the URL as its one argument (a separate argv element, never a command line).
  [[nodiscard]] virtual Result<void> openWith(const std::string& program, const std::string& url) = 0;
  // Shows the items in the desktop's file manager with the items selected; fails when there is no
  // file manager to ask. What to do then is the caller's choice.
  [[nodiscard]] virtual Result<void> showItems(const std::vector<std::string>& paths) = 0;
};

}  // namespace tolvara::host
