// Sends one address through the program's own path for "plugin:opener|open_url" from the page of
// the window "main": the permission check, the URL scope, then the shell opener. Prints "ok" or
// the error the page would get; exit code 0 or 1 (2: bad arguments, 3: the check refused).
//   opener_probe <url>

#include <windows.h>

#include <cstdio>
#include <string>

#include "host/link_opener.hpp"
#include "host/permissions.hpp"
#include "host/win32/w32_engine.hpp"

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace tolvara::host;
  if (argc != 2) {
    std::fprintf(stderr, "usage: opener_probe <url>\n");
    return 2;
  }
  const PermissionTable table = buildPermissionTable();
  const auto grants = checkCommandAccess(table, "plugin:opener|open_url", "main", "main", Origin{});
  if (!grants) {
    std::printf("refused by the permission check\n");
    return 3;
  }
  const Payload payload = nlohmann::json{{"url", utf8(argv[1])}};
  const auto opener = makeShellOpener();
  const IpcReply reply = openUrl(payload, scopesForCall(table, *grants, "opener"), *opener);
  if (reply.ok) {
    std::printf("ok\n");
    return 0;
  }
  const auto* message = std::get_if<nlohmann::json>(&reply.value);
  std::printf("%s\n", message != nullptr && message->is_string() ? message->get<std::string>().c_str() : "failed");
  return 1;
}
