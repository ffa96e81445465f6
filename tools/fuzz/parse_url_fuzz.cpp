// libFuzzer target: parseUrl on any text. Whatever it accepts, it writes out as printable ASCII
// that reads back as the same URL and writes out the same again. Built and run by tools/fuzz.sh.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = tolvara::parseUrl(text);
  if (!url) {
    check(!url.error().empty());
    return 0;
  }
  const std::string written = url.value().text();
  for (char c : written) check(c > 0x20 && c < 0x7f);
  const auto again = tolvara::parseUrl(written);
  check(again.ok());
  check(again.value() == url.value());
  check(again.value().text() == written);
  // The origin is made of parts that read back too.
  const std::string origin = url.value().origin();
  check(origin == "null" || tolvara::parseUrl(origin).ok());
  return 0;
}
