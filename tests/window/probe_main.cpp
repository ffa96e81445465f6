// Test-only build of the program: the product's start-up with the real engine, bundle and
// scripts, plus one extra start-up script (probe.js) and a side door for the window tests:
// every line on standard input is run as script in the page, and whatever the page sends with
// the "tolvara-probe:" prefix comes out on standard output as "PROBE <json>". A benchmark may add
// one more start-up script, read from the file named by TOLVARA_PROBE_EXTRA_SCRIPT.
//
// For the message-channel tests, three switches in the environment:
//   TOLVARA_PROBE_REFUSE_CHANNEL=1    every request on the command channel fails in the page (an
//                                     answer without the header that lets the page read it), with
//                                     one stderr line each, so calls fall back to the message channel
//   TOLVARA_PROBE_HOLD_REPLIES=N      the first N message-channel replies of the program are held
//                                     until the N-th is there, then sent in reverse order
//   TOLVARA_PROBE_WEBVIEW2_MESSAGES=1 the page gets WebView2's message channel instead of WebKit's
//                                     (webview2_messages.js), replies arriving as message events
//
// TOLVARA_PROBE_HOLD names an asset path (say "/assets/page.js") that is held back: its requests
// are answered with an empty script until the page asks for it with the query "?released", which
// gets the real file; so a test sees the document without that script for as long as it likes.
// TOLVARA_PROBE_RENDERING ("software" or "accelerated") forces the web view's rendering path
// instead of the machine's choice; `--rendering-path` prints the machine's choice and exits.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/app_context.hpp"
#include "app/launch_app.hpp"
#include "host/ipc.hpp"
#include "host/launch.hpp"
#include "host/webkitgtk/wkg_engine.hpp"
#include "tests/window/probe_script.hpp"

namespace {

using namespace tolvara;
using namespace tolvara::host;

constexpr std::string_view probePrefix = "tolvara-probe:";

bool switchedOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// Message-channel replies kept back to be sent out of order; main thread only.
struct HeldReplies {
  int count = 0;
  bool released = false;
  std::vector<std::pair<std::function<void(std::string)>, std::string>> replies;
};

class ProbeEngine final : public Engine {
public:
  explicit ProbeEngine(std::unique_ptr<Engine> inner) : inner_(std::move(inner)) {}

  int run(std::function<void()> onReady) override {
    // Plain read(2), not std::cin: a thread parked inside stdio would hold stdin's lock, and the
    // exit path's flush would wait for it forever.
    std::thread([this] {
      std::string pending;
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          postToMain([this, line] {
            if (window_) window_->evaluateScript(line);
          });
        }
      }
    }).detach();
    return inner_->run(std::move(onReady));
  }

  Result<std::shared_ptr<EngineWindow>> openWindow(const tolvara::WindowSettings& settings,
                                                   const tolvara::IconImage& icon, std::string_view appId,
                                                   WebViewServices services) override {
    services.startupScripts.push_back({std::string(tolvara::test::probeScript), true});
    if (const char* extra = std::getenv("TOLVARA_PROBE_EXTRA_SCRIPT"); extra != nullptr && *extra != '\0') {
      std::ifstream file(extra);
      if (!file) return fail(std::string("cannot read the extra probe script ") + extra);
      std::ostringstream text;
      text << file.rdbuf();
      services.startupScripts.push_back({text.str(), true});
    }
    if (const char* heldPath = std::getenv("TOLVARA_PROBE_HOLD"); heldPath != nullptr && *heldPath != '\0') {
      services.serveAsset = [serve = std::move(services.serveAsset),
                             path = pageOriginOf(profile().originForm) + heldPath](const HttpRequest& request) {
        if (request.url != path) return serve(request);
        HttpResponse stub;
        stub.headers = {{"Content-Type", "text/javascript"}};
        const std::string_view text = "/* held back by the test */";
        stub.body.assign(text.begin(), text.end());
        return stub;
      };
    }
    if (switchedOn("TOLVARA_PROBE_WEBVIEW2_MESSAGES")) {
      services.startupScripts.insert(services.startupScripts.begin(),
                                     {std::string(tolvara::test::webview2MessagesScript), true});
    }
    if (switchedOn("TOLVARA_PROBE_REFUSE_CHANNEL")) {
      services.handleIpcRequest = [](const HttpRequest& request, std::function<void(HttpResponse)> respond) {
        std::fprintf(stderr, "probe: command channel request refused: %s\n", request.url.c_str());
        std::fflush(stderr);
        // No Access-Control-Allow-Origin: the page's fetch rejects, as on a failed request.
        HttpResponse refused;
        refused.status = 503;
        refused.reason = "Service Unavailable";
        respond(std::move(refused));
      };
    }
    auto held = std::make_shared<HeldReplies>();
    if (const char* hold = std::getenv("TOLVARA_PROBE_HOLD_REPLIES"); hold != nullptr) held->count = std::atoi(hold);
    auto product = std::move(services.handleIpcMessage);
    services.handleIpcMessage = [product, held](const std::string& message, const std::string& pageUrl,
                                                std::function<void(std::string)> reply) {
      if (message.rfind(probePrefix, 0) == 0) {
        std::printf("PROBE %s\n", message.c_str() + probePrefix.size());
        std::fflush(stdout);
        reply("null");
        return;
      }
      if (!product) return;
      if (held->released || held->count <= 0) {
        product(message, pageUrl, std::move(reply));
        return;
      }
      product(message, pageUrl, [held, reply](std::string text) {
        if (held->released) {
          reply(std::move(text));
          return;
        }
        held->replies.emplace_back(reply, std::move(text));
        if (static_cast<int>(held->replies.size()) < held->count) return;
        held->released = true;
        std::fprintf(stderr, "probe: %zu held replies sent in reverse order\n", held->replies.size());
        std::fflush(stderr);
        for (auto it = held->replies.rbegin(); it != held->replies.rend(); ++it) it->first(std::move(it->second));
        held->replies.clear();
      });
    };
    auto opened = inner_->openWindow(settings, icon, appId, std::move(services));
    if (opened) window_ = opened.value();
    return opened;
  }

  void postToMain(std::function<void()> fn) override { inner_->postToMain(std::move(fn)); }
  void quit(int code) override { inner_->quit(code); }
  // With WebView2's channel laid over WebKit's, the page gets the shim for WebView2's channel.
  EngineProfile profile() const override {
    EngineProfile profile = inner_->profile();
    if (switchedOn("TOLVARA_PROBE_WEBVIEW2_MESSAGES")) profile.messageChannel = MessageChannel::chromeWebview;
    return profile;
  }

private:
  std::unique_ptr<Engine> inner_;
  std::shared_ptr<EngineWindow> window_;
};

const char* pathName(RenderingPath path) { return path == RenderingPath::software ? "software" : "accelerated"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--rendering-path") {
    auto path = machineRenderingPath();
    if (!path) {
      std::fprintf(stderr, "%s\n", path.error().c_str());
      return 1;
    }
    std::printf("%s\n", pathName(path.value()));
    return 0;
  }
  WebKitGtkOptions options;
  if (const char* forced = std::getenv("TOLVARA_PROBE_RENDERING"); forced != nullptr && *forced != '\0') {
    if (std::string_view(forced) == pathName(RenderingPath::software)) {
      options.renderingPath = RenderingPath::software;
    } else if (std::string_view(forced) == pathName(RenderingPath::accelerated)) {
      options.renderingPath = RenderingPath::accelerated;
    } else {
      std::fprintf(stderr, "TOLVARA_PROBE_RENDERING is \"%s\"; it takes \"software\" or \"accelerated\"\n", forced);
      return 2;
    }
  }
  LaunchParts parts;
  parts.makeOpener = [] { return std::shared_ptr<SystemOpener>(makeGioOpener()); };
  parts.buildState = []() -> Result<std::shared_ptr<const AppState>> {
    auto context = tolvara::buildAppContext();
    if (!context) return fail(context.error());
    return tolvara::appStateFrom(std::move(context.value()));
  };
  parts.makeEngine = [options]() -> Result<std::unique_ptr<Engine>> {
    return std::unique_ptr<Engine>(std::make_unique<ProbeEngine>(makeWebKitGtkEngine(options)));
  };
  parts.executableDir = currentExecutableDir;
  parts.makeKey = generateIpcKey;
  const int code = runApplication(std::move(parts), std::cerr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
