// Prints the start-up scripts of a window "main" as a JSON list, as the web view would get them,
// for the script tests that run them in Node.
#include <iostream>

#include "host/scripts.hpp"
#include "host/startup_scripts.hpp"

int main() {
  using namespace tolvara::host;
  StartupScriptInputs inputs;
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
