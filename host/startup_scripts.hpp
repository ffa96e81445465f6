#pragma once
// The ordered list of scripts injected into every document before the page's own.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/engine.hpp"

namespace tolvara::host {

struct StartupScriptInputs {
  std::string ipcKey;
  std::string ipcUrl;  // the command channel's base, ending in "/"
  MessageChannel messageChannel = MessageChannel::webkitHandler;
  std::string windowLabel;
  std::string webviewLabel;
  std::string trustPattern;
  std::vector<std::string> pluginScripts;  // in plugin registration order; empty ones are skipped
};

// Message-channel shim (the one for `messageChannel`), bootstrap, transport, metadata, main
// script, then the plugin scripts; all limited to the top-level document.
[[nodiscard]] std::vector<StartupScript> buildStartupScripts(const StartupScriptInputs& inputs);

// Replaces each placeholder with its value written as a JSON string literal.
[[nodiscard]] std::string fillPlaceholders(std::string_view script,
                                           const std::vector<std::pair<std::string, std::string>>& values);

// The path separator and path-list delimiter the path group publishes on this platform.
[[nodiscard]] std::string pathScript();

}  // namespace tolvara::host
