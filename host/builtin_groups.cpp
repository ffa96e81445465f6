/*
 * Builds the command groups that the application itself provides: path, event, window and app.
 * Each handler compares the command name, reads its arguments with the argument readers, answers
 * through the invocation before it returns, and then returns true; for an unknown command it
 * returns false and leaves reply untouched. The path commands work through helpers that return a
 * Result, which is turned into a reply in one place. The path group owns copies of what it needs,
 * while the other handlers hold a reference to the Application, which must outlive them.
 */
#include "host/builtin_groups.hpp"

#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"
#include "host/args.hpp"
#include "host/scripts.hpp"
#include "host/startup_scripts.hpp"

namespace tolvara::host {
namespace {

namespace fs = std::filesystem;

IpcReply fromResult(const Result<nlohmann::json>& result) {
  return result ? IpcReply::success(result.value()) : IpcReply::failure(result.error());
}

// An empty variable counts as unset. Otherwise HOME="" would turn the config folder into
// "/.config", and an empty TMPDIR would hide the "/tmp" default.
std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A path without trailing separators, except those that are all of its root ("/", "C:\\").
std::string trimmed(std::string path) {
  while (path.size() > 1 && isPathSeparator(path.back())) {
    // A drive's root ("C:\\") is all root: without its separator it would name the drive's
    // current folder.
    const fs::path p = pathFromUtf8(path);
    // The root name test limits this to Windows roots. On Linux, where a path has no root name,
    // "///" shrinks to "/" and the loop's size limit keeps that last character.
    if (p.has_root_name() && p == p.root_path()) break;
    path.pop_back();
  }
  return path;
}

Result<nlohmann::json> basename(const Payload& payload) {
  auto path = requiredString(payload, "basename", "path");
  if (!path) return fail(path.error());
  auto ext = optionalString(payload, "basename", "ext");
  if (!ext) return fail(ext.error());
  // Trimming comes first because the file name of "a/b/" is empty, while that of "a/b" is "b".
  std::string name = utf8FromPath(pathFromUtf8(trimmed(path.value())).filename());
  if (name.empty() || name == "." || name == ".." || name == "/") return fail("Could not get file name");
  // The suffix is cut only when something is left: "a.txt" with ".txt" gives "a", but a file
  // called ".txt" keeps its name. The match is on plain text, so ext must include the dot to
  // remove it.
  if (ext.value() && name.size() > ext.value()->size() && name.ends_with(*ext.value())) {
    name.resize(name.size() - ext.value()->size());
  }
  return nlohmann::json(name);
}

Result<nlohmann::json> dirname(const Payload& payload) {
  auto path = requiredString(payload, "dirname", "path");
  if (!path) return fail(path.error());
  const fs::path p = pathFromUtf8(trimmed(path.value()));
  // "/" has no relative part and "file" has no parent, so both fail; "/a" gives "/" and "a/b/"
  // gives "a".
  if (!p.has_relative_path() || !p.has_parent_path()) return fail("Could not get parent directory");
  return nlohmann::json(utf8FromPath(p.parent_path()));
}

Result<nlohmann::json> extname(const Payload& payload) {
  auto path = requiredString(payload, "extname", "path");
  if (!path) return fail(path.error());
  const std::string ext = utf8FromPath(pathFromUtf8(trimmed(path.value())).extension());
  // The extension includes its dot, so a size below 2 covers both none (".bashrc") and a bare dot
  // ("a."). "a.tar.gz" gives "gz".
  if (ext.size() < 2) return fail("Could not get extension");
  return nlohmann::json(ext.substr(1));
}

// Works on the text alone, without looking at the disk, so links are not followed: "a/b/.."
// becomes "a/" and then "a". A path that cancels out, such as "a/..", is written as ".".
std::string normalized(const fs::path& path) {
  if (path.empty()) return ".";
  std::string text = utf8FromPath(path.lexically_normal());
  text = trimmed(text);
  return text.empty() ? "." : text;
}

// Serves both join and resolve. join keeps the parts as given, so "a" and "../b" give "a/../b";
// resolve starts at the working directory and normalizes, so the same parts under "/w" give
// "/w/b".
Result<nlohmann::json> joinPaths(const Payload& payload, const char* command, bool resolve) {
  auto parts = requiredStringList(payload, command, "paths");
  if (!parts) return fail(parts.error());
  fs::path joined;
  if (resolve) {
    std::error_code error;
    joined = fs::current_path(error);
    if (error) return fail("Could not read the working directory: " + error.message());
  }
  for (const auto& part : parts.value()) {
    // Appending an empty path would add a trailing separator, so empty parts are skipped. An
    // absolute part replaces everything before it: "a" then "/b" gives "/b".
    if (!part.empty()) joined /= pathFromUtf8(part);
  }
  return nlohmann::json(resolve ? normalized(joined) : (joined.empty() ? std::string(".") : utf8FromPath(joined)));
}

// Base folders by name; the "app" ones are the user's folder of that kind joined with the appId.
Result<std::string> baseDirectory(const std::string& name, const std::string& appId,
                                  const EnvironmentReader& environment) {
  struct Named {
    const char* name;
    BaseFolder folder;
    bool perApp;
  };
  static constexpr Named names[] = {
      {"home", BaseFolder::home, false},           {"data", BaseFolder::data, false},
      {"localData", BaseFolder::localData, false}, {"config", BaseFolder::config, false},
      {"cache", BaseFolder::cache, false},         {"temp", BaseFolder::temp, false},
      {"appData", BaseFolder::data, true},         {"appLocalData", BaseFolder::localData, true},
      {"appConfig", BaseFolder::config, true},     {"appCache", BaseFolder::cache, true},
  };
  const Named* found = nullptr;
  for (const Named& n : names) {
    if (name == n.name) found = &n;
  }
  if (found == nullptr) return fail("unknown base directory `" + name + "`");
  const auto dir = systemBaseFolder(found->folder, environment);
  if (!dir) return fail("the base directory `" + name + "` is unknown on this system");
  if (!found->perApp) return *dir;
  return utf8FromPath(pathFromUtf8(*dir) / pathFromUtf8(appId));
}

Result<nlohmann::json> resolveDirectory(const Payload& payload, const std::string& appId,
                                        const EnvironmentReader& environment) {
  auto directory = requiredString(payload, "resolve_directory", "directory");
  if (!directory) return fail(directory.error());
  auto sub = optionalString(payload, "resolve_directory", "path");
  if (!sub) return fail(sub.error());
  auto base = baseDirectory(directory.value(), appId, environment);
  if (!base) return fail(base.error());
  if (!sub.value() || sub.value()->empty()) return nlohmann::json(base.value());
  const fs::path relative = pathFromUtf8(*sub.value());
  // A root of any kind ("/x", "\\x" or "C:x" on Windows) would leave the base folder when joined.
  if (relative.has_root_path()) return fail("path must be relative to the base directory");
  // Normalizing first lets inner steps cancel out: "a/../b" is "b" and passes, while "a/../../b"
  // is "../b" and fails. Whole segments are compared, so a name such as "..a" is allowed.
  for (const auto& part : relative.lexically_normal()) {
    if (part == "..") return fail("path must stay inside the base directory");
  }
  return nlohmann::json(normalized(pathFromUtf8(base.value()) / relative));
}

Plugin makeEventGroup(Application& app) {
  Plugin plugin{"event", std::string(scripts::event), nullptr};
  plugin.handler = [&app](Invocation& call) {
    // Shared by the event commands so that a bad name gets the same text from each. Because it
    // goes through requiredString, success also proves that the payload is a JSON object.
    const auto eventName = [&](const char* command) -> Result<std::string> {
      auto event = requiredString(call.payload, command, "event");
      if (!event) return event;
      const std::string& name = event.value();
      const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), isLabelChar);
      if (!valid) {
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
      }
      return event;
    };
    if (call.command == "listen") {
      auto event = eventName("listen");
      // reply returns nothing, so the comma makes the return value true: the command exists and
      // has been answered. Returning false here would make the core answer "not found" as well.
      if (!event) return call.reply(IpcReply::failure(event.error())), true;
      auto handler = requiredU32(call.payload, "listen", "handler");
      if (!handler) return call.reply(IpcReply::failure(handler.error())), true;
      // The listener is tied to the window that made the call, not to one named in the payload.
      // The page needs the returned id for unlisten.
      const auto id = app.addListener(event.value(), call.windowLabel, handler.value());
      call.reply(IpcReply::success(nlohmann::json(id)));
      return true;
    }
    if (call.command == "unlisten") {
      auto event = eventName("unlisten");
      if (!event) return call.reply(IpcReply::failure(event.error())), true;
      auto id = requiredU32(call.payload, "unlisten", "eventId");
      if (!id) return call.reply(IpcReply::failure(id.error())), true;
      app.removeListener(event.value(), id.value());
      call.reply(IpcReply::success(nullptr));
      return true;
    }
    if (call.command == "emit" || call.command == "emit_to") {
      const char* command = call.command == "emit" ? "emit" : "emit_to";
      auto event = eventName(command);
      if (!event) return call.reply(IpcReply::failure(event.error())), true;
      std::string target;
      if (call.command == "emit_to") {
        auto targetArg = argValue(call.payload, command, "target", true);
        if (!targetArg) return call.reply(IpcReply::failure(targetArg.error())), true;
        const nlohmann::json& t = *targetArg.value();
        // A target may be "main", {"label": "main"} or {"kind": "Any"}; the last leaves target
        // empty, which means all windows, as with plain emit. The label is looked at first, so an
        // object with both goes to that label. contains must come before the lookup, because
        // indexing a constant JSON object by a missing key is undefined.
        if (t.is_string()) {
          target = t.get<std::string>();
        } else if (t.is_object() && t.contains("label") && t["label"].is_string()) {
          target = t["label"].get<std::string>();
        } else if (!(t.is_object() && t.contains("kind") && t["kind"] == "Any")) {
          return call.reply(IpcReply::failure(
                     invalidArgs(command, "target", "invalid type: " + jsonKindText(t) + ", expected a target"))),
                 true;
        }
      }
      // eventName has already turned away a bytes payload, so this get does not throw, and
      // anything that is not an object, which value() below relies on. A missing "payload" is sent
      // as null.
      const auto& json = std::get<nlohmann::json>(call.payload);
      app.emitEvent(event.value(), json.value("payload", nlohmann::json()), target);
      call.reply(IpcReply::success(nullptr));
      return true;
    }
    return false;
  };
  return plugin;
}

nlohmann::json size(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json position(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }

Plugin makeWindowGroup(Application& app) {
  Plugin plugin{"window", std::string(scripts::window), nullptr};
  plugin.handler = [&app](Invocation& call) {
    if (call.command == "get_all_windows") {
      call.reply(IpcReply::success(nlohmann::json(app.windowLabels())));
      return true;
    }
    using Query = nlohmann::json (*)(const WindowState&);
    static const std::map<std::string, Query, std::less<>> queries = {
        {"inner_position", [](const WindowState& s) { return position(s.innerPosition); }},
        {"outer_position", [](const WindowState& s) { return position(s.outerPosition); }},
        {"inner_size", [](const WindowState& s) { return size(s.innerSize); }},
        {"outer_size", [](const WindowState& s) { return size(s.outerSize); }},
        {"scale_factor", [](const WindowState& s) { return nlohmann::json(s.scaleFactor); }},
        {"is_always_on_top", [](const WindowState& s) { return nlohmann::json(s.alwaysOnTop); }},
        {"is_closable", [](const WindowState& s) { return nlohmann::json(s.closable); }},
        {"is_decorated", [](const WindowState& s) { return nlohmann::json(s.decorated); }},
        {"is_enabled", [](const WindowState& s) { return nlohmann::json(s.enabled); }},
        {"is_focused", [](const WindowState& s) { return nlohmann::json(s.focused); }},
        {"is_fullscreen", [](const WindowState& s) { return nlohmann::json(s.fullscreen); }},
        {"is_maximizable", [](const WindowState& s) { return nlohmann::json(s.maximizable); }},
        {"is_maximized", [](const WindowState& s) { return nlohmann::json(s.maximized); }},
        {"is_minimizable", [](const WindowState& s) { return nlohmann::json(s.minimizable); }},
        {"is_minimized", [](const WindowState& s) { return nlohmann::json(s.minimized); }},
        {"is_resizable", [](const WindowState& s) { return nlohmann::json(s.resizable); }},
        {"is_visible", [](const WindowState& s) { return nlohmann::json(s.visible); }},
        {"title", [](const WindowState& s) { return nlohmann::json(s.title); }},
        {"theme", [](const WindowState& s) { return nlohmann::json(s.theme == Theme::dark ? "dark" : "light"); }},
    };
    const auto query = queries.find(call.command);
    // Decided before any argument is read, so that an unknown command is answered as not found and
    // not as bad arguments.
    if (query == queries.end() && call.command != "internal_toggle_maximize") return false;

    auto label = optionalString(call.payload, call.command, "label");
    if (!label) return call.reply(IpcReply::failure(label.error())), true;
    // Without a label the call is about the window it came from.
    const std::string target = label.value().value_or(call.windowLabel);
    const auto window = app.window(target);
    if (!window) return call.reply(IpcReply::failure("window not found")), true;
    if (query != queries.end()) {
      call.reply(IpcReply::success(query->second(window->state())));
      return true;
    }
    // One snapshot serves both flags. A window that may not be resized or maximized is left alone,
    // and the page still gets null rather than an error.
    const WindowState state = window->state();
    if (state.resizable && state.maximizable) window->toggleMaximize();
    call.reply(IpcReply::success(nullptr));
    return true;
  };
  return plugin;
}

Plugin makeAppGroup(Application& app) {
  Plugin plugin{"app", {}, nullptr};
  plugin.handler = [&app](Invocation& call) {
    // These commands take no arguments, so the payload is not looked at, whatever its form.
    const AppState& state = app.state();
    if (call.command == "name") {
      call.reply(IpcReply::success(nlohmann::json(state.productInfo.name)));
    } else if (call.command == "version") {
      call.reply(IpcReply::success(nlohmann::json(state.productInfo.version.text())));
    } else if (call.command == "identifier") {
      call.reply(IpcReply::success(nlohmann::json(state.config.appId)));
    } else if (call.command == "framework_version") {
      call.reply(IpcReply::success(nlohmann::json(frameworkVersion)));
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

}  // namespace

// The handler owns its copies of appId and the reader, so it does not depend on the application
// object and can run over a replaced environment.
Plugin makePathGroup(std::string appId, EnvironmentReader environment) {
  Plugin plugin{"path", pathScript(), nullptr};
  plugin.handler = [appId = std::move(appId), environment = std::move(environment)](Invocation& call) {
    Result<nlohmann::json> result = nlohmann::json();
    if (call.command == "basename") {
      result = basename(call.payload);
    } else if (call.command == "dirname") {
      result = dirname(call.payload);
    } else if (call.command == "extname") {
      result = extname(call.payload);
    } else if (call.command == "is_absolute") {
      auto path = requiredString(call.payload, "is_absolute", "path");
      // On Windows a path needs both a root name and a root directory to be absolute: "C:\x" is,
      // "\x" and "C:x" are not.
      result = path ? Result<nlohmann::json>(nlohmann::json(pathFromUtf8(path.value()).is_absolute()))
                    : Result<nlohmann::json>(fail(path.error()));
    } else if (call.command == "join") {
      result = joinPaths(call.payload, "join", false);
    } else if (call.command == "normalize") {
      auto path = requiredString(call.payload, "normalize", "path");
      result = path ? Result<nlohmann::json>(nlohmann::json(normalized(pathFromUtf8(path.value()))))
                    : Result<nlohmann::json>(fail(path.error()));
    } else if (call.command == "resolve") {
      result = joinPaths(call.payload, "resolve", true);
    } else if (call.command == "resolve_directory") {
      result = resolveDirectory(call.payload, appId, environment);
    } else {
      return false;
    }
    call.reply(fromResult(result));
    return true;
  };
  return plugin;
}

std::vector<Plugin> makeBuiltInGroups(Application& app) {
  std::vector<Plugin> groups;
  // appId is copied out of the state here, so the state must be set before the groups are made.
  // The other groups ask app on each call.
  groups.push_back(makePathGroup(app.state().config.appId, processEnvironment));
  groups.push_back(makeEventGroup(app));
  groups.push_back(makeWindowGroup(app));
  groups.push_back(makeAppGroup(app));
  return groups;
}

}  // namespace tolvara::host
