// Reads a JSON list of texts on standard input and prints, for each, how parseUrl reads it: the
// parts and the written form, or the error. The differential test compares this with Node's URL.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "base/url.hpp"

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto texts = nlohmann::json::parse(input, nullptr, false);
  if (!texts.is_array()) {
    std::cerr << "url_parts: standard input is not a JSON list\n";
    return 2;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& text : texts) {
    const auto url = tolvara::parseUrl(text.get<std::string>());
    if (!url) {
      out.push_back({{"ok", false}, {"error", url.error()}});
      continue;
    }
    const tolvara::Url& u = url.value();
    out.push_back({{"ok", true},
                   {"href", u.text()},
                   {"scheme", u.scheme},
                   {"userInfo", u.userInfo},
                   {"host", u.host},
                   {"port", u.port ? nlohmann::json(*u.port) : nlohmann::json(nullptr)},
                   {"path", u.path},
                   {"query", u.query ? nlohmann::json(*u.query) : nlohmann::json(nullptr)},
                   {"fragment", u.fragment ? nlohmann::json(*u.fragment) : nlohmann::json(nullptr)}});
  }
  std::cout << out.dump() << '\n';
  return 0;
}
