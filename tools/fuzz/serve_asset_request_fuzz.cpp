// libFuzzer target: any request URL gets an answer of the right shape, and the lookup path and
// key it passes through are well formed. Built and run by tools/fuzz.sh.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/protocol.hpp"
#include "base/utf8.hpp"
#include "fuzz_site_bundle.hpp"

namespace {

constexpr std::string_view origin = "tolvara://localhost";

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest becomes a URL, so inputs reach past the origin check.
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string url;
  switch (data[0] % 3) {
    case 0: url = std::string(origin) + std::string(rest); break;
    case 1: url = std::string(origin) + "/" + std::string(rest); break;
    default: url = std::string(rest); break;
  }

  tolvara::HttpRequest request;
  request.url = url;
  const tolvara::HttpResponse r = tolvara::serveAssetRequest(tolvara::fuzzBundle(), origin, request);
  // The fixture holds a page document, so every URL ends at some file.
  check(r.status == 200 && r.reason == "OK");
  check(r.headers.size() == 2 && r.headers[0].name == "access-control-allow-origin" &&
        r.headers[1].name == "content-type" && !r.headers[1].value.empty());
  check(tolvara::sendableHeaders(r.headers).size() == 2);

  const std::string lookup = tolvara::lookupPathOf(origin, url);
  check(tolvara::repairUtf8(std::string_view(lookup)) == lookup);
  const std::string key = tolvara::assetKeyOf(lookup);
  check(!key.empty() && key.front() == '/');
  check(key == "/" || (key.find("//") == std::string::npos && key.back() != '/'));
  check(key.find('\\') == std::string::npos);
  return 0;
}
