// libFuzzer target: the command channel end to end, as a page (or a hostile document) can reach
// it: an "ipc" request or a posted message, then parsing, the key, the permission check, every
// built-in group and the link opener. Every call that does not carry a wrong key gets exactly one
// answer, a posted one naming the call its message named; every script sent to the page and every
// answer is valid UTF-8; the opener is only ever handed an address without controls that the URL
// scope allows, and the file manager only paths without controls. Built and run by tools/fuzz.sh.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "host/application.hpp"
#include "host/ipc.hpp"
#include "host/link_opener.hpp"
#include "host/permissions.hpp"
#include "tests/host/fake_engine.hpp"
#include "tests/host/posted_tasks.hpp"

namespace {

using namespace tolvara;
using namespace tolvara::host;

constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
constexpr std::string_view origin = "tolvara://localhost";

void check(bool condition) {
  if (!condition) std::abort();
}

bool isUtf8(std::string_view text) { return repairUtf8(text) == text; }

class Window final : public EngineWindow {
public:
  std::string label() const override { return "main"; }
  void evaluateScript(std::string js) override { check(isUtf8(js)); }
  WindowState state() const override { return {}; }
  void toggleMaximize() override {}
};

// The main thread's queue, run by the target itself.
class Loop final : public Engine {
public:
  int run(std::function<void()> onReady) override {
    onReady();
    return 0;
  }
  Result<std::shared_ptr<EngineWindow>> openWindow(const WindowSettings&, const IconImage&, std::string_view,
                                                   WebViewServices services) override {
    this->services = std::move(services);
    return std::shared_ptr<EngineWindow>(std::make_shared<Window>());
  }
  void postToMain(std::function<void()> fn) override { posted_.post(std::move(fn)); }
  void quit(int) override {}
  EngineProfile profile() const override { return {}; }

  // Runs posted work until `done` holds; false if nothing more came for a long while.
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      if (!posted_.runNext(std::chrono::seconds(30))) return false;
    }
    return true;
  }

  WebViewServices services;

private:
  testing::PostedTasks posted_;
};

// What the opener would hand to the desktop: only what the program's URL scope allows.
class Opener final : public SystemOpener {
public:
  Result<void> openWithDefaultHandler(const std::string& url) override { return allowed(url); }
  Result<void> openFolder(const std::string& path) override { return allowed(path); }
  Result<void> openWith(const std::string&, const std::string& url) override { return allowed(url); }
  Result<void> showItems(const std::vector<std::string>& paths) override {
    // The file manager gets whole paths: no NUL to cut a name short, no line breaks or escapes.
    for (const auto& path : paths) {
      for (char c : path) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    return fail("no file manager here");
  }

private:
  static Result<void> allowed(const std::string& url) {
    for (char c : url) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    check(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
          url.starts_with("tel:") || url.starts_with("/"));
    return {};
  }
};

struct Harness {
  std::ostringstream diagnostics;
  Application app{diagnostics};
  Loop loop;

  Harness() {
    check(app.registerPlugin(makeLinkOpener(std::make_shared<Opener>())).ok());
    app.build(testing::testState(), loop, std::string(key));
    check(app.openConfiguredWindows().ok());
  }
};

Harness& harness() {
  static Harness* h = new Harness();
  return *h;
}

// Splits at the first newline: head, then the rest.
std::pair<std::string_view, std::string_view> split(std::string_view text) {
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& h = harness();
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // A byte 0x01 in the input stands for the right key, so inputs need not guess it.
  const auto withKey = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\x01') {
        out += key;
      } else {
        out += c;
      }
    }
    return out;
  };
  int answers = 0;
  bool expectAnswer = true;
  // Out here: a worker's reply reaches the check below after the branch has been left.
  std::optional<ReplyAddress> address;
  if (data[0] % 2 == 0) {
    // A posted message: page URL, then the message text.
    auto [pageUrl, message] = split(rest);
    const std::string text = withKey(message);
    auto call = parseIpcMessage(text, pageUrl);
    expectAnswer = !call || keysEqual(key, call.value().key);
    address = readReplyAddress(text);
    h.loop.services.handleIpcMessage(text, std::string(pageUrl), [&answers, &address](std::string reply) {
      ++answers;
      check(isUtf8(reply));
      const auto parsed = nlohmann::json::parse(reply, nullptr, false);
      check(parsed.is_object() && parsed.contains("ok") && parsed.contains("bytes"));
      // The reply names exactly the call its message named, or none.
      if (address) {
        check(parsed.contains("callback") && parsed.at("callback") == address->callback);
        check(parsed.contains("error") && parsed.at("error") == address->error);
        check(parsed.contains("document") && parsed.at("document") == address->document);
      } else {
        check(!parsed.contains("callback") && !parsed.contains("error") && !parsed.contains("document"));
      }
    });
  } else {
    // A request: the command path, a content type, an origin, then the body.
    auto [command, afterCommand] = split(rest);
    auto [type, afterType] = split(afterCommand);
    auto [sender, body] = split(afterType);
    HttpRequest request;
    request.url = "ipc://localhost/" + std::string(command);
    request.method = "POST";
    request.headers = {{"x-tolvara-key", std::string(key)},
                       {"x-tolvara-callback", "1"},
                       {"x-tolvara-error", "2"},
                       {"content-type", std::string(type)},
                       {"origin", std::string(sender)}};
    if (data[0] % 4 == 3) request.headers[0].value = "not the key";
    const std::string payload = withKey(body);
    request.body.assign(payload.begin(), payload.end());
    auto call = parseIpcRequest(request);
    expectAnswer = !call || keysEqual(key, call.value().key);
    h.loop.services.handleIpcRequest(request, [&answers](HttpResponse response) {
      ++answers;
      check(response.status == 200 || response.status == 400);
    });
  }
  // Commands that run on a worker answer through the main thread's queue.
  if (expectAnswer) check(h.loop.runUntil([&answers] { return answers > 0; }));
  check(answers == (expectAnswer ? 1 : 0));
  // Listeners registered by one input are not the next input's business.
  h.app.removeListenersOf("main");
  h.diagnostics.str({});
  return 0;
}
