// Prints the start-up scripts of a window "main" as a JSON list, as the web view of the engine
// named by the one argument ("webkit" or "webview2") would get them, for the script tests that run
// them in Node.
#include <iostream>
#include <string_view>

#include "host/scripts.hpp"
#include "host/startup_scripts.hpp"

int main(int argc, char** argv) {
  using namespace tolvara::host;
  StartupScriptInputs inputs;
  const std::string_view engine = argc == 2 ? argv[1] : "";
  if (engine == "webkit") {
    inputs.messageChannel = MessageChannel::webkitHandler;
  } else if (engine == "webview2") {
    inputs.messageChannel = MessageChannel::chromeWebview;
  } else {
    std::cerr << "usage: host_dump_startup_scripts webkit|webview2\n";
    return 2;
  }
  inputs.ipcKey = "5ec7e7000000000000000000000000ab";
  inputs.ipcUrl = "ipc://localhost/";
  inputs.windowLabel = "main";
  inputs.webviewLabel = "main";
  inputs.trustPattern = "brownfield";
  inputs.pluginScripts = {std::string(scripts::link), pathScript(), std::string(scripts::event),
                          std::string(scripts::window)};
  nlohmann::json list = nlohmann::json::array();
  for (const auto& script : buildStartupScripts(inputs)) list.push_back(script.source);
  std::cout << list.dump() << '\n';
}
