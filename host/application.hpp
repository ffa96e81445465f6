#pragma once
// The application object: plugin registry, command routing with the permission check, windows
// and the events delivered to their pages. Main thread only unless a member says otherwise.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/config.hpp"
#include "host/engine.hpp"
#include "host/ipc.hpp"
#include "host/permissions.hpp"
#include "host/task_pool.hpp"

namespace tolvara::host {

// Whether c may stand in a window label or an event name: ASCII letters and digits, "-", "/", ":" and "_".
[[nodiscard]] bool isLabelChar(char c) noexcept;

// The version of this application framework, reported by the app group.
inline constexpr const char* frameworkVersion = "0.1.0";

// The command that fetches a streaming channel's data; it is never checked.
inline constexpr const char* channelFetchCommand = "plugin:__channel__|fetch";

// One allowed call as its group sees it.
struct Invocation {
  std::string command;  // the part after "|"
  Payload payload;
  std::vector<ScopeEntries> scopes;  // per-grant scopes first, then the group's
  std::string windowLabel;
  std::string webviewLabel;
  // Main thread, once: answers the call.
  std::function<void(IpcReply)> reply;
  // Main thread: runs `work` on a worker thread and answers with its result on the main thread.
  std::function<void(std::function<IpcReply()> work)> replyLater;
};

// A command group's handler: false when the group has no such command (the core then answers
// "Command X not found"); otherwise it answers through the invocation, now or later.
using CommandHandler = std::function<bool(Invocation&)>;

// A plugin: a named command group with an optional page script.
struct Plugin {
  std::string name;
  std::string script;  // empty: none
  CommandHandler handler;
};

// Checks a plugin name: lower-case ASCII letters, digits, "-" and "_", not a built-in group name.
[[nodiscard]] Result<void> validatePluginName(std::string_view name);

// Everything the application is built from; read-only once built.
struct AppState {
  AppConfig config;
  ProductInfo productInfo;
  IconImage windowIcon;
  PermissionTable permissionTable;
  // The asset protocol for a page served under `pageOrigin`; any thread.
  std::function<HttpResponse(std::string_view pageOrigin, const HttpRequest&)> serveAsset;
};

// Checks a window label: letters, digits, "-", "/", ":" and "_"; the error is the user-facing text.
[[nodiscard]] Result<void> validateWindowLabel(std::string_view label);

class Application {
public:
  // An application with default settings: no plugins, no handlers; diagnostics go to `diagnostics`.
  explicit Application(std::ostream& diagnostics);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Registers a plugin under its validated name; the reason on rejection.
  [[nodiscard]] Result<void> registerPlugin(Plugin plugin);

  // Builds the application from its state on `engine` with the per-process key: registers the
  // built-in command groups after the plugins already registered.
  void build(std::shared_ptr<const AppState> state, Engine& engine, std::string ipcKey);

  // Opens every configured window whose `create` is set, in list order; stops at the first error.
  [[nodiscard]] Result<void> openConfiguredWindows();

  // Handles one call from the web view of window `windowLabel`; `reply` is called at most once,
  // never for a call with a wrong key.
  void handleCall(IpcCall call, const std::string& windowLabel, const std::string& webviewLabel,
                  std::function<void(IpcReply)> reply);

  // Delivers an event to the listeners in the windows whose label matches `targetLabel`
  // (empty: all windows).
  void emitEvent(const std::string& event, const nlohmann::json& payload, const std::string& targetLabel = {});

  // The scripts injected into every document of the window `label`, in order.
  [[nodiscard]] std::vector<StartupScript> startupScripts(const std::string& label) const;

  // The services a window's web view gets.
  [[nodiscard]] WebViewServices servicesFor(const std::string& label);

  [[nodiscard]] const std::vector<Plugin>& plugins() const { return plugins_; }
  [[nodiscard]] const AppState& state() const { return *state_; }
  [[nodiscard]] std::shared_ptr<EngineWindow> window(const std::string& label) const;
  [[nodiscard]] std::vector<std::string> windowLabels() const;

  // Finishes the queued worker tasks and stops the workers; call after the event loop ended.
  void stopTasks() { tasks_.reset(); }

  // Event listeners: returns the new id.
  std::uint32_t addListener(const std::string& event, const std::string& windowLabel, std::uint32_t handler);
  void removeListener(const std::string& event, std::uint32_t id);
  // Drops every listener registered from the window `windowLabel`.
  void removeListenersOf(const std::string& windowLabel);

private:
  void dispatchToGroup(const std::string& group, Invocation invocation);

  struct Listener {
    std::string event;
    std::string windowLabel;
    std::uint32_t handler;
  };

  std::ostream& diagnostics_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<const AppState> state_;
  Engine* engine_ = nullptr;
  std::string ipcKey_;
  EngineProfile profile_;
  std::string pageOrigin_;
  std::map<std::string, std::shared_ptr<EngineWindow>> windows_;
  std::map<std::uint32_t, Listener> listeners_;
  std::uint32_t nextListener_ = 1;
  std::unique_ptr<TaskPool> tasks_;
};

}  // namespace tolvara::host
