#pragma once
// The seam between the engine-neutral application core and a web engine (WebKitGTK, WebView2).
// Nothing here names a toolkit type; an engine folder implements these classes and translates
// between its engine's types and these, and everything the engines share is worked out here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.hpp"
#include "base/result.hpp"
#include "config/config.hpp"

namespace tolvara::host {

// Names the core gives every engine; an engine writes none of them itself.
// The page's scheme, also the first label of the page origin's host on an http origin.
inline constexpr const char* pageSchemeName = "tolvara";
// The command channel's scheme, also its host's first label on an http origin.
inline constexpr const char* channelSchemeName = "ipc";
// The message channel's name where the engine names it (WebKit's script message handler).
inline constexpr const char* messageChannelName = "ipc";

// How an engine serves the page: under a custom scheme of its own ("tolvara://localhost", WebKit),
// or by intercepting an http origin in the reserved ".localhost" domain ("http://tolvara.localhost",
// WebView2).
enum class OriginForm { customScheme, httpHost };

// The message channel the engine offers the page: WebKit's named script message handler, whose
// posting returns the reply as a promise, or WebView2's `window.chrome.webview`, which answers with
// message events. Picks the page-side shim.
enum class MessageChannel { webkitHandler, chromeWebview };

// What differs between engines, as values: the core derives every address and script from it.
struct EngineProfile {
  OriginForm originForm = OriginForm::customScheme;
  MessageChannel messageChannel = MessageChannel::webkitHandler;
};

// The origin the page is served under: "tolvara://localhost" or "http://tolvara.localhost".
[[nodiscard]] inline std::string pageOriginOf(OriginForm form) {
  return form == OriginForm::httpHost ? std::string("http://") + pageSchemeName + ".localhost"
                                      : std::string(pageSchemeName) + "://localhost";
}
// The command channel's base, ending in "/": "ipc://localhost/" or "http://ipc.localhost/".
[[nodiscard]] inline std::string channelBaseOf(OriginForm form) {
  return form == OriginForm::httpHost ? std::string("http://") + channelSchemeName + ".localhost/"
                                      : std::string(channelSchemeName) + "://localhost/";
}

// `respond` made safe to call more than once: only the first call reaches it.
template <typename T>
[[nodiscard]] std::function<void(T)> replyOnce(std::function<void(T)> respond) {
  auto held = std::make_shared<std::function<void(T)>>(std::move(respond));
  return [held](T answer) {
    if (!*held) return;
    auto first = std::move(*held);
    *held = nullptr;
    first(std::move(answer));
  };
}

// A script the engine runs in every new top-level document before any page script.
struct StartupScript {
  std::string source;
  bool topFrameOnly = true;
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
  std::string pageOrigin;                     // pageOriginOf(the engine's origin form)
  std::string channelBase;                    // channelBaseOf(the same)
  std::string startUrl;                       // pageOrigin + "/index.html"
  std::vector<StartupScript> startupScripts;  // in injection order
  // The asset protocol, answered at once. The answer is normalised (normalisedResponse): the
  // engine hands it on as it is.
  std::function<HttpResponse(const HttpRequest&)> serveAsset;
  // The command channel under channelBase: the handler calls `respond` at most once, now or later
  // on the main thread, or never (a call with a wrong key), with a normalised answer.
  std::function<void(const HttpRequest&, std::function<void(HttpResponse)> respond)> handleIpcRequest;
  // The message-channel fallback: the text the page posted through `ipc.postMessage` and the URL of
  // the document that posted it. `reply` is called at most once, or never (a wrong key); the engine
  // hands its text to the page as it can: WebKitGTK as the value of the posting's promise, WebView2
  // as a web message (PostWebMessageAsString). The text names its call itself, so the page finds the
  // promise either way.
  std::function<void(const std::string& message, const std::string& pageUrl, std::function<void(std::string)> reply)>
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
                                                                         const IconImage& icon, std::string_view appId,
                                                                         WebViewServices services) = 0;
  // Any thread: runs fn on the main thread soon.
  virtual void postToMain(std::function<void()> fn) = 0;
  // Main thread: ends the loop; run() then returns this code.
  virtual void quit(int code) = 0;
  // How this engine serves the page and carries messages.
  [[nodiscard]] virtual EngineProfile profile() const = 0;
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
