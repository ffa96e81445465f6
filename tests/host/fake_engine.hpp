#pragma once
// An engine without a window system: records what the core asks of it, runs posted tasks on demand.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "host/engine.hpp"
#include "tests/host/posted_tasks.hpp"

namespace tolvara::testing {

class FakeWindow : public host::EngineWindow {
public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void evaluateScript(std::string js) override { scripts.push_back(std::move(js)); }
  host::WindowState state() const override { return windowState; }
  void toggleMaximize() override {
    ++toggles;
    windowState.maximized = !windowState.maximized;
  }

  std::vector<std::string> scripts;
  host::WindowState windowState;
  int toggles = 0;

private:
  std::string label_;
};

class FakeEngine : public host::Engine {
public:
  // Steps the core took, in order ("run", "open main", ...), shared with the test's other fakes.
  explicit FakeEngine(std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>())
      : log_(std::move(log)) {}

  int run(std::function<void()> onReady) override {
    log_->push_back("run");
    onReady();
    log_->push_back("ready done");
    if (!quitCode_) {
      // A real loop ends when the last window closes; here the test decides what that means.
      if (onLoop) onLoop(*this);
    }
    return quitCode_.value_or(closeCode);
  }

  Result<std::shared_ptr<host::EngineWindow>> openWindow(const WindowSettings& settings, const IconImage& icon,
                                                         std::string_view appId, host::WebViewServices services) override {
    log_->push_back("open " + settings.label);
    if (!openError.empty()) return fail(openError);
    openedSettings.push_back(settings);
    openedIcons.push_back(icon);
    openedAppIds.emplace_back(appId);
    auto window = std::make_shared<FakeWindow>(settings.label);
    window->windowState.title = settings.title;
    windows.push_back(window);
    servicesByWindow.push_back(std::move(services));
    return std::shared_ptr<host::EngineWindow>(window);
  }

  void postToMain(std::function<void()> fn) override { posted_.post(std::move(fn)); }

  void quit(int code) override {
    log_->push_back("quit " + std::to_string(code));
    quitCode_ = code;
  }

  host::EngineProfile profile() const override { return engineProfile; }

  // Runs posted tasks until `count` have run; false if they did not arrive within a generous guard.
  bool runPosted(std::size_t count = 1) {
    for (std::size_t done = 0; done < count; ++done) {
      if (!posted_.runNext(std::chrono::seconds(20))) return false;
    }
    return true;
  }

  host::EngineProfile engineProfile;
  std::string openError;
  int closeCode = 0;
  std::function<void(FakeEngine&)> onLoop;
  std::vector<WindowSettings> openedSettings;
  std::vector<IconImage> openedIcons;
  std::vector<std::string> openedAppIds;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<host::WebViewServices> servicesByWindow;

private:
  std::shared_ptr<std::vector<std::string>> log_;
  std::optional<int> quitCode_;
  PostedTasks posted_;
};

// Records what the link opener asks of the system; answers with `result`.
class FakeOpener : public host::SystemOpener {
public:
  Result<void> openWithDefaultHandler(const std::string& url) override {
    record("default " + url);
    return result();
  }
  Result<void> openFolder(const std::string& path) override {
    record("folder " + path);
    return result();
  }
  Result<void> openWith(const std::string& program, const std::string& url) override {
    record("with " + program + " " + url);
    return result();
  }
  Result<void> showItems(const std::vector<std::string>& paths) override {
    std::string line = "show";
    for (const auto& path : paths) line += " " + path;
    record(line);
    return showError.empty() ? Result<void>() : Result<void>(fail(showError));
  }

  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string error;      // non-empty: opening fails with this text
  std::string showError;  // non-empty: there is no file manager; showing fails with this text

private:
  Result<void> result() const { return error.empty() ? Result<void>() : Result<void>(fail(error)); }
  void record(std::string line) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// An application state like the product's, with a one-line asset server.
inline std::shared_ptr<host::AppState> testState() {
  auto state = std::make_shared<host::AppState>();
  WindowSettings main;
  main.title = "Tolvara Dictionary";
  main.width = 1100.0;
  main.height = 720.0;
  state->config.displayName = "Tolvara Dictionary";
  state->config.version = "0.1.0";
  state->config.appId = "com.tvrlab.dictionary";
  state->config.trustPattern = "brownfield";
  state->config.windows = {main};
  state->productInfo.name = "Tolvara Dictionary";
  state->productInfo.version = SemVer{0, 1, 0, {}, {}};
  state->permissionTable = host::buildPermissionTable();
  state->serveAsset = [](std::string_view origin, const HttpRequest& request) {
    HttpResponse response;
    const std::string text = std::string(origin) + " " + request.url;
    response.body.assign(text.begin(), text.end());
    return response;
  };
  return state;
}

}  // namespace tolvara::testing
