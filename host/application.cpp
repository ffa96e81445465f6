/*
 * Connects the pages in the windows to the command handlers behind them. Plugins are registered
 * first, then build() takes the state and the engine and adds the built-in groups, and only then
 * can the configured windows be opened. Each window gets a set of callbacks tied to its label;
 * calls arriving by request or by message are parsed there and meet in handleCall, which checks
 * key and permission and passes them to a group. In the other direction, events run as scripts in
 * the windows whose pages have registered listeners.
 */
#include "host/application.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "host/builtin_groups.hpp"
#include "host/startup_scripts.hpp"

namespace tolvara::host {
namespace {

// Checked only for plugins that come through registerPlugin; build() adds the built-in groups
// directly.
constexpr std::array<std::string_view, 10> reservedGroups = {"app",  "core",      "event", "image",   "menu",
                                                             "path", "resources", "tray",  "webview", "window"};

const char* dragEventName(DragEventKind kind) {
  switch (kind) {
    case DragEventKind::enter: return "tolvara://drag-enter";
    case DragEventKind::over: return "tolvara://drag-over";
    case DragEventKind::drop: return "tolvara://drag-drop";
    case DragEventKind::leave: return "tolvara://drag-leave";
  }
  return "tolvara://drag-leave";
}

}  // namespace

bool isLabelChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

// The allowed characters leave out `:` and `|`, which separate the parts of a
// "plugin:group|command" name, so a valid name cannot upset that split.
Result<void> validatePluginName(std::string_view name) {
  if (name.empty()) return fail("plugin name must not be empty");
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) {
      return fail("plugin name `" + std::string(name) +
                  "` may only contain lower-case ASCII letters, digits, `-` and `_`");
    }
  }
  if (std::find(reservedGroups.begin(), reservedGroups.end(), name) != reservedGroups.end()) {
    return fail("plugin name `" + std::string(name) + "` is reserved for a built-in command group");
  }
  return {};
}

Result<void> validateWindowLabel(std::string_view label) {
  // The test for empty is needed because all_of is true for an empty range.
  if (label.empty() || !std::all_of(label.begin(), label.end(), isLabelChar)) {
    return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return {};
}

Application::Application(std::ostream& diagnostics) : diagnostics_(diagnostics) {}

Application::~Application() = default;

// A refused plugin leaves the list as it was. Registration order counts: it is the order of the
// start-up scripts and of the search for a handler.
Result<void> Application::registerPlugin(Plugin plugin) {
  if (auto valid = validatePluginName(plugin.name); !valid) return valid;
  for (const auto& existing : plugins_) {
    if (existing.name == plugin.name) return fail("plugin `" + plugin.name + "` is already registered");
  }
  plugins_.push_back(std::move(plugin));
  return {};
}

// Must run before openConfiguredWindows, which uses the state and engine set here. The engine is
// kept as a plain pointer and has to outlive its use by this object.
void Application::build(std::shared_ptr<const AppState> state, Engine& engine, std::string ipcKey) {
  state_ = std::move(state);
  engine_ = &engine;
  ipcKey_ = std::move(ipcKey);
  profile_ = engine.profile();
  // Derived from the profile, so the profile has to be read first.
  pageOrigin_ = pageOriginOf(profile_.originForm);
  tasks_ = std::make_unique<TaskPool>(2);
  // Built-in groups come after the plugins registered before the build, so their scripts follow.
  for (auto& group : makeBuiltInGroups(*this)) plugins_.push_back(std::move(group));
}

// Opens the windows in configuration order and stops at the first failure; those already opened
// stay open.
Result<void> Application::openConfiguredWindows() {
  for (const auto& settings : state_->config.windows) {
    if (!settings.create) continue;
    if (auto valid = validateWindowLabel(settings.label); !valid) return valid;
    if (windows_.contains(settings.label)) {
      return fail("a window with label `" + settings.label + "` already exists");
    }
    auto opened = engine_->openWindow(settings, state_->windowIcon, state_->config.appId, servicesFor(settings.label));
    if (!opened) return fail(opened.error());
    // Entered only once the engine has returned the window. Until then window() yields null for
    // this label, and events for it are skipped.
    windows_[settings.label] = std::move(opened.value());
  }
  return {};
}

// Several of these callbacks hold a plain `this`, so the application must outlive the windows that
// use them.
WebViewServices Application::servicesFor(const std::string& label) {
  WebViewServices services;
  services.pageOrigin = pageOrigin_;
  services.channelBase = channelBaseOf(profile_.originForm);
  // The default, replaced below by the window's own setting: an external URL is taken as it
  // stands, while a path such as "help.html" gets a slash and becomes the page origin plus
  // "/help.html".
  services.startUrl = pageOrigin_ + "/index.html";
  for (const auto& settings : state_->config.windows) {
    if (settings.label == label && settings.url.kind == WindowUrl::Kind::external)
      services.startUrl = settings.url.value;
    if (settings.label == label && settings.url.kind == WindowUrl::Kind::appPath) {
      std::string path = settings.url.value;
      if (!path.starts_with('/')) path.insert(0, "/");
      services.startUrl = pageOrigin_ + path;
    }
  }
  services.startupScripts = startupScripts(label);
  // The asset callback owns a share of the state and a copy of the origin, so it does not need
  // this object.
  std::shared_ptr<const AppState> state = state_;
  const std::string origin = pageOrigin_;
  services.serveAsset = [state, origin](const HttpRequest& request) {
    if (!hasValidHeaderNames(request)) return badRequestResponse();
    return normalisedResponse(state->serveAsset(origin, request));
  };
  services.handleIpcRequest = [this, label, origin](const HttpRequest& request,
                                                    std::function<void(HttpResponse)> engineRespond) {
    // Each path below answers through this wrapper, so refusals and preflight answers are
    // normalised like command replies.
    const auto respond = replyOnce<HttpResponse>([engineRespond = std::move(engineRespond)](HttpResponse response) {
      engineRespond(normalisedResponse(std::move(response)));
    });
    if (!hasValidHeaderNames(request)) {
      respond(badRequestResponse());
      return;
    }
    // A preflight carries no command, so it is answered before parsing, which would take it for a
    // call.
    if (isPreflight(request)) {
      respond(preflightResponse(origin));
      return;
    }
    auto call = parseIpcRequest(request);
    if (!call) {
      respond(replyResponse(IpcReply::failure(call.error()), origin));
      return;
    }
    // The label is passed twice because a window and its web view share one label here.
    handleCall(std::move(call.value()), label, label,
               [respond, origin](IpcReply reply) { respond(replyResponse(reply, origin)); });
  };
  services.handleIpcMessage = [this, label](const std::string& message, const std::string& pageUrl,
                                            std::function<void(std::string)> engineReply) {
    const auto reply = replyOnce<std::string>(std::move(engineReply));
    // Read apart from the call, so that a call that cannot be read is still answered to its promise.
    auto address = readReplyAddress(message);
    auto call = parseIpcMessage(message, pageUrl);
    if (!call) {
      reply(replyMessage(IpcReply::failure(call.error()), address));
      return;
    }
    handleCall(std::move(call.value()), label, label,
               [reply, address](IpcReply answer) { reply(replyMessage(answer, address)); });
  };
  services.onDrag = [this, label](DragEventKind kind, std::vector<std::string> paths, double x, double y) {
    nlohmann::json payload{{"position", {{"x", x}, {"y", y}}}};
    // A leave event has only a position; the other kinds carry the paths too.
    if (kind != DragEventKind::leave) payload["paths"] = std::move(paths);
    emitEvent(dragEventName(kind), payload, label);
  };
  // Handler ids name callbacks of one document; a new document must not get the old one's events.
  services.onNewDocument = [this, label] { removeListenersOf(label); };
  // Drops the application's reference to the window; anyone still holding the shared pointer keeps
  // it alive.
  services.onClosed = [this, label] {
    removeListenersOf(label);
    windows_.erase(label);
  };
  return services;
}

std::vector<StartupScript> Application::startupScripts(const std::string& label) const {
  StartupScriptInputs inputs;
  inputs.ipcKey = ipcKey_;
  inputs.ipcUrl = channelBaseOf(profile_.originForm);
  inputs.messageChannel = profile_.messageChannel;
  inputs.windowLabel = label;
  inputs.webviewLabel = label;
  // Before build() there is no state, so a fixed pattern stands in.
  inputs.trustPattern = state_ ? state_->config.trustPattern : std::string("brownfield");
  for (const auto& plugin : plugins_) inputs.pluginScripts.push_back(plugin.script);
  return buildStartupScripts(inputs);
}

// Takes a parsed call from either channel through the key check, the name split and the permission
// check to its group.
void Application::handleCall(IpcCall call, const std::string& windowLabel, const std::string& webviewLabel,
                             std::function<void(IpcReply)> reply) {
  const Origin origin = classifyOrigin(call.senderUrl, pageOrigin_, {pageSchemeName, channelSchemeName});
  // Nothing is sent back for a wrong key, so the caller's request stays unanswered; the line in
  // the diagnostics is the only trace.
  if (!keysEqual(ipcKey_, call.key)) {
    diagnostics_ << "command call with a wrong key dropped; received key: " << printableKey(call.key) << std::endl;
    return;
  }
  const std::string& name = call.command;
  const bool isGroupCommand = name.starts_with("plugin:");
  std::string group;
  std::string command = name;
  if (isGroupCommand) {
    // Skips the 7 characters of "plugin:". "plugin:event|listen" gives group "event" and command
    // "listen"; without a bar the whole rest is the group and the command is empty.
    const std::string rest = name.substr(7);
    const auto bar = rest.find('|');
    group = rest.substr(0, bar);
    command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  }

  Invocation invocation;
  invocation.command = command;
  invocation.payload = std::move(call.payload);
  invocation.windowLabel = windowLabel;
  invocation.webviewLabel = webviewLabel;
  // Copied, not moved, because the refusals below still need it.
  invocation.reply = reply;
  Engine* engine = engine_;
  TaskPool* tasks = tasks_.get();
  // Lets a handler do slow work off the main thread: the work runs in the task pool, and its
  // result is posted back so that the reply is made on the main thread.
  invocation.replyLater = [engine, tasks, reply](std::function<IpcReply()> work) {
    tasks->submit([engine, reply, work = std::move(work)] {
      IpcReply result = work();
      engine->postToMain([reply, result = std::move(result)] { reply(result); });
    });
  };

  // Dispatched ahead of the permission check, so this command needs no grant and its invocation
  // gets no scopes from here.
  if (name == channelFetchCommand) {
    dispatchToGroup(group, std::move(invocation));
    return;
  }
  // Only local pages get this answer; a plain command from another origin goes on to the
  // permission check.
  if (!isGroupCommand && origin.local) {
    // No handler of the program's own knows any application command.
    reply(IpcReply::failure("Command " + name + " not found"));
    return;
  }
  // Checks the full name, prefix included, not the shortened command.
  const auto grants = checkCommandAccess(state_->permissionTable, name, windowLabel, webviewLabel, origin);
  if (!grants) {
    reply(IpcReply::failure("Command " + name + " not allowed by ACL"));
    return;
  }
  invocation.scopes = scopesForCall(state_->permissionTable, *grants, group);
  dispatchToGroup(group, std::move(invocation));
}

// A handler that returns true has taken the call and owes the reply; false lets the search go on.
// If no one takes it, the failure is sent here, so a handler returning false must not have
// replied.
void Application::dispatchToGroup(const std::string& group, Invocation invocation) {
  for (const auto& plugin : plugins_) {
    if (plugin.name == group && plugin.handler && plugin.handler(invocation)) return;
  }
  invocation.reply(IpcReply::failure("Command " + invocation.command + " not found"));
}

std::shared_ptr<EngineWindow> Application::window(const std::string& label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::string> Application::windowLabels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// The returned id names the listener on this side, while `handler` is the callback's id within the
// page; removal goes by the former.
std::uint32_t Application::addListener(const std::string& event, const std::string& windowLabel, std::uint32_t handler) {
  const std::uint32_t id = nextListener_++;
  listeners_[id] = Listener{event, windowLabel, handler};
  return id;
}

// An id given with the wrong event name removes nothing.
void Application::removeListener(const std::string& event, std::uint32_t id) {
  const auto found = listeners_.find(id);
  if (found != listeners_.end() && found->second.event == event) listeners_.erase(found);
}

void Application::removeListenersOf(const std::string& windowLabel) {
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.windowLabel == windowLabel; });
}

// An empty target label reaches the listeners of every window. A listener whose window is not in
// the map is passed over but kept.
void Application::emitEvent(const std::string& event, const nlohmann::json& payload, const std::string& targetLabel) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (!targetLabel.empty() && listener.windowLabel != targetLabel) continue;
    const auto target = window(listener.windowLabel);
    if (!target) continue;
    // Built anew for each listener because it carries that listener's id.
    const nlohmann::json message{{"event", event}, {"id", id}, {"payload", payload}};
    // The JSON is placed in the script as a literal argument, so handler 7 receives runCallback(7,
    // {...}).
    target->evaluateScript("window.__TOLVARA_INTERNALS__.runCallback(" + std::to_string(listener.handler) + ", " +
                           dumpJson(message) + ");");
  }
}

}  // namespace tolvara::host
