/*
 * Assembles the start-up scripts for one set of inputs, with run-time values written in as JSON
 * literals by fillPlaceholders. buildStartupScripts puts the engine's message shim first, then the
 * program's own scripts, and plugin scripts last. pathScript fills its script separately, and
 * buildStartupScripts does not add it itself.
 */
#include "host/startup_scripts.hpp"

#include <nlohmann/json.hpp>

#include "host/scripts.hpp"

namespace tolvara::host {

std::string fillPlaceholders(std::string_view script, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out(script);
  for (const auto& [name, value] : values) {
    // dump adds the quotes and escapes, so a placeholder stands unquoted in the script: a single
    // backslash becomes a quoted pair of backslashes, which the page reads as one.
    const std::string literal = nlohmann::json(value).dump();
    // The search resumes after the inserted literal, so a value containing its own placeholder's
    // name is not replaced again without end.
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + literal.size())) {
      out.replace(at, name.size(), literal);
    }
  }
  return out;
}

std::string pathScript() {
#ifdef _WIN32
  return fillPlaceholders(scripts::path, {{"__TOLVARA_PATH_SEP__", "\\"}, {"__TOLVARA_PATH_DELIMITER__", ";"}});
#else
  return fillPlaceholders(scripts::path, {{"__TOLVARA_PATH_SEP__", "/"}, {"__TOLVARA_PATH_DELIMITER__", ":"}});
#endif
}

std::vector<StartupScript> buildStartupScripts(const StartupScriptInputs& inputs) {
  std::vector<StartupScript> list;
  const auto add = [&](std::string source) { list.push_back(StartupScript{std::move(source), true}); };
  // Each engine's page gets the shim of its own channel only.
  switch (inputs.messageChannel) {
    case MessageChannel::webkitHandler:
      add(fillPlaceholders(scripts::ipcShimWebkit, {{"__TOLVARA_MESSAGE_HANDLER__", messageChannelName}}));
      break;
    case MessageChannel::chromeWebview: add(std::string(scripts::ipcShimWebview2)); break;
  }
  add(std::string(scripts::bootstrap));
  add(fillPlaceholders(scripts::transport,
                       {{"__TOLVARA_IPC_KEY__", inputs.ipcKey}, {"__TOLVARA_IPC_URL__", inputs.ipcUrl}}));
  add(fillPlaceholders(scripts::metadata, {{"__TOLVARA_WINDOW_LABEL__", inputs.windowLabel},
                                           {"__TOLVARA_WEBVIEW_LABEL__", inputs.webviewLabel}}));
  add(fillPlaceholders(scripts::mainScript, {{"__TOLVARA_TRUST_PATTERN__", inputs.trustPattern}}));
  for (const auto& script : inputs.pluginScripts) {
    // An empty plugin script adds no entry; the others keep the order of the inputs.
    if (!script.empty()) add(script);
  }
  return list;
}

}  // namespace tolvara::host
