// The command channel of an application built like the product's, for a real browser to call.
// Usage: host_channel_peer PAGE_ORIGIN
// Writes the start-up scripts of the window "main" as one JSON list on the first line. Then reads
// one request a line from standard input, {"method", "url", "headers": {name: value}, "body"}, with
// the header names in lower case as engines hand them over, and writes the channel's answer as
// {"status", "headers": [[name, value], ...], "body"}.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "host/application.hpp"
#include "host/link_opener.hpp"
#include "tests/host/fake_engine.hpp"

int main(int argc, char** argv) {
  using namespace tolvara;
  if (argc != 2) {
    std::cerr << "usage: host_channel_peer PAGE_ORIGIN\n";
    return 2;
  }
  testing::FakeEngine engine;
  const std::string origin = argv[1];
  if (origin == host::pageOriginOf(host::OriginForm::httpHost)) {
    engine.engineProfile.originForm = host::OriginForm::httpHost;
  } else if (origin != host::pageOriginOf(host::OriginForm::customScheme)) {
    std::cerr << "host_channel_peer: no engine serves the page under " << origin << '\n';
    return 2;
  }
  std::ostringstream diagnostics;
  host::Application app{diagnostics};
  if (!app.registerPlugin(host::makeLinkOpener(std::make_shared<testing::FakeOpener>())).ok()) return 1;
  app.build(testing::testState(), engine, "5ec7e7000000000000000000000000ab");
  if (!app.openConfiguredWindows().ok() || engine.servicesByWindow.size() != 1) return 1;
  const host::WebViewServices& services = engine.servicesByWindow[0];

  nlohmann::json scripts = nlohmann::json::array();
  for (const auto& script : services.startupScripts) scripts.push_back(script.source);
  std::cout << scripts.dump() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    const auto in = nlohmann::json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) {
      std::cerr << "host_channel_peer: not a request: " << line << '\n';
      return 1;
    }
    HttpRequest request;
    request.url = in.value("url", "");
    request.method = in.value("method", "");
    if (const auto headers = in.find("headers"); headers != in.end() && headers->is_object()) {
      for (auto header = headers->begin(); header != headers->end(); ++header) {
        if (header->is_string()) request.headers.emplace_back(header.key(), header->get<std::string>());
      }
    }
    const std::string body = in.value("body", "");
    request.body.assign(body.begin(), body.end());
    // Calls that end on a worker are not asked for here: every answer this peer gives is immediate.
    nlohmann::json out;
    services.handleIpcRequest(request, [&out](HttpResponse response) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : response.headers) headers.push_back({name, value});
      out = {{"status", response.status},
             {"headers", headers},
             {"body", std::string(response.body.begin(), response.body.end())}};
    });
    if (out.is_null()) out = {{"status", 500}, {"headers", nlohmann::json::array()}, {"body", "no immediate answer"}};
    std::cout << out.dump() << std::endl;
  }
  if (!diagnostics.str().empty()) std::cerr << diagnostics.str();
  return 0;
}
