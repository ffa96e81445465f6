// The WebKitGTK engine in a real window (under Xvfb), with fake core services: the schemes,
// the message channel, start-up scripts, refused windows, the data folder and the window itself.

#include <gtk/gtk.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host/webkitgtk/wkg_engine.hpp"

namespace tolvara::host {
namespace {

namespace fs = std::filesystem;

const std::uint8_t iconPixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

HttpResponse ok(std::string contentType, std::string_view body) {
  HttpResponse r;
  r.headers = {{"access-control-allow-origin", "tolvara://localhost"}, {"content-type", std::move(contentType)}};
  r.body = bytes(body);
  return r;
}

// Ends a run that hangs (a page that never reports) instead of blocking the suite.
class Watchdog {
public:
  explicit Watchdog(Engine& engine)
      : thread_([this, &engine] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(60), [this] { return stop_; })) {
            engine.postToMain([&engine] { engine.quit(99); });
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  std::thread thread_;
};

// Runs `fn` on the main loop `ms` milliseconds from now.
void runLater(guint ms, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class EngineWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tolvara-engine-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    settings_.label = "main";
    settings_.title = "Engine Test";
    settings_.width = 1100;
    settings_.height = 720;
    settings_.minWidth = 800;
    settings_.minHeight = 500;
    icon_.rgba = std::span<const std::uint8_t>(iconPixels, sizeof iconPixels);
    icon_.width = 2;
    icon_.height = 2;
    services_.pageOrigin = "tolvara://localhost";
    services_.startUrl = "tolvara://localhost/index.html";
    // The page reports through the message channel: "report:<key>=<value>"; "done" ends the run.
    services_.handleIpcMessage = [this](const std::string& message, const std::string& pageUrl,
                                        std::function<void(std::string)> reply) {
      if (message.rfind("report:", 0) == 0) {
        const std::string body = message.substr(7);
        const std::size_t eq = body.find('=');
        reports_[body.substr(0, eq)] = eq == std::string::npos ? "" : body.substr(eq + 1);
        reply("noted");
      } else if (message == "done") {
        engine_->quit(0);
      } else {
        messages_.push_back({message, pageUrl});
        reply("re:" + message);
      }
    };
  }

  void TearDown() override {
    window_.reset();
    engine_.reset();
    // The engine's network and web processes may still be writing their last files into the data
    // folder for a moment after the loop has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    for (;;) {
      fs::remove_all(root_, error);
      if (!error || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(error) << "cannot remove " << root_ << ": " << error.message();
  }

  // Serves `page` as /index.html and `extra` under their keys; runs until the page says done.
  int runPage(const std::string& page, std::map<std::string, HttpResponse> extra = {}) {
    if (!services_.serveAsset) {
      services_.serveAsset = [this, page, extra](const HttpRequest& request) {
        assetRequests_.push_back(request);
        std::string path = request.url.substr(services_.pageOrigin.size());
        // Normalised as the core does before any engine sees an answer.
        if (auto found = extra.find(path); found != extra.end()) return normalisedResponse(found->second);
        return ok("text/html", page);
      };
    }
    Watchdog watchdog(*engine_);
    return engine_->run([this] {
      auto opened = engine_->openWindow(settings_, icon_, "com.example.enginetest", services_);
      if (!opened) {
        openError_ = opened.error();
        engine_->quit(1);
        return;
      }
      window_ = opened.value();
      if (onOpened_) onOpened_();
    });
  }

  fs::path root_;
  std::unique_ptr<Engine> engine_ = makeWebKitGtkEngine();
  WindowSettings settings_;
  IconImage icon_;
  WebViewServices services_;
  std::shared_ptr<EngineWindow> window_;
  std::function<void()> onOpened_;
  std::string openError_;
  std::map<std::string, std::string> reports_;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<HttpRequest> assetRequests_;
};

// A page-side helper: report(key, value) and done().
constexpr const char* pageHelpers = R"JS(
  const post = (m) => window.webkit.messageHandlers.ipc.postMessage(m);
  const report = (k, v) => post('report:' + k + '=' + (typeof v === 'string' ? v : JSON.stringify(v)));
  const done = () => post('done');
)JS";

std::string pageWith(const std::string& script) {
  return std::string("<!doctype html><html><head><meta charset=utf-8></head><body><p id=p>hello</p><script>") +
         pageHelpers + "(async () => { try {" + script +
         "} catch (e) { await report('error', String(e)); } done(); })();" + "</script></body></html>";
}

TEST_F(EngineWindowTest, ServesDocumentAndSubresourcesWithStatusReasonAndHeaders) {
  HttpResponse data = ok("text/plain", "plain data");
  data.headers.emplace_back("x-kept", "visible ascii\tand tab");
  data.headers.emplace_back("x-dropped", "caf\xc3\xa9");
  data.headers.emplace_back("access-control-expose-headers", "x-kept, x-dropped");
  HttpResponse missing = ok("text/plain", "nothing here");
  missing.status = 404;
  missing.reason = "Not Found";
  HttpResponse badStatus = ok("text/plain", "x");
  badStatus.status = 42;
  HttpResponse badHeader = ok("text/plain", "x");
  badHeader.headers.emplace_back("bad header", "v");
  const std::string page = pageWith(R"JS(
    await report('origin', location.origin);
    await report('secure', String(window.isSecureContext));
    const r = await fetch('/data.txt');
    await report('data', [r.status, r.statusText, r.headers.get('content-type'), r.headers.get('x-kept'),
                          r.headers.get('x-dropped'), await r.text()]);
    const m = await fetch('/missing');
    await report('missing', [m.status, m.statusText, await m.text()]);
    for (const p of ['/bad-status', '/bad-header']) {
      const b = await fetch(p);
      await report(p, [b.status, b.statusText, (await b.text()).length]);
    }
    const s = document.createElement('script');
    s.src = '/app.js';
    await new Promise((res, rej) => { s.onload = res; s.onerror = rej; document.head.append(s); });
    await report('script', String(window.appLoaded));
  )JS");
  ASSERT_EQ(runPage(page, {{"/data.txt", data},
                           {"/missing", missing},
                           {"/bad-status", badStatus},
                           {"/bad-header", badHeader},
                           {"/app.js", ok("text/javascript", "window.appLoaded = 42;")}}),
            0)
      << openError_;
  EXPECT_EQ(reports_["error"], "");
  EXPECT_EQ(reports_["origin"], "tolvara://localhost");
  EXPECT_EQ(reports_["secure"], "true");
  EXPECT_EQ(reports_["data"], R"([200,"OK","text/plain","visible ascii\tand tab",null,"plain data"])");
  EXPECT_EQ(reports_["missing"], R"([404,"Not Found","nothing here"])");
  EXPECT_EQ(reports_["/bad-status"], R"([400,"Bad Request",0])");
  EXPECT_EQ(reports_["/bad-header"], R"([400,"Bad Request",0])");
  EXPECT_EQ(reports_["script"], "42");
  ASSERT_FALSE(assetRequests_.empty());
  EXPECT_EQ(assetRequests_.front().url, "tolvara://localhost/index.html");
  EXPECT_EQ(assetRequests_.front().method, "GET");
}

TEST_F(EngineWindowTest, CommandChannelSeesTheRequestAndMayAnswerLaterOrNever) {
  std::vector<HttpRequest> seen;
  services_.handleIpcRequest = [&](const HttpRequest& request, std::function<void(HttpResponse)> engineRespond) {
    // The core's guard, as every engine gets it: only the first answer reaches the engine.
    auto respond = replyOnce<HttpResponse>(std::move(engineRespond));
    seen.push_back(request);
    if (request.url.find("/never") != std::string::npos) return;  // like a call with a wrong key
    // Answer from a later main-loop turn, as a worker reply would.
    engine_->postToMain([respond, body = text(request.body)] {
      HttpResponse r = ok("application/json", "{\"echo\":" + body + "}");
      respond(r);
      respond(ok("application/json", "second answers are ignored"));
    });
  };
  const std::string page = pageWith(R"JS(
    const call = (name) => fetch('ipc://localhost/' + encodeURIComponent(name), {
      method: 'POST', body: JSON.stringify({n: 1}),
      headers: {'Content-Type': 'application/json', 'X-Call-Key': 'k1'}});
    const r = await call('plugin:x|y');
    await report('answer', [r.status, await r.text()]);
    const never = call('never').then(() => 'answered', () => 'failed');
    const wait = new Promise(res => setTimeout(() => res('pending'), 1500));
    await report('never', await Promise.race([never, wait]));
  )JS");
  ASSERT_EQ(runPage(page), 0) << openError_;
  EXPECT_EQ(reports_["error"], "");
  EXPECT_EQ(reports_["answer"], R"([200,"{\"echo\":{\"n\":1}}"])");
  EXPECT_EQ(reports_["never"], "pending");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "ipc://localhost/plugin%3Ax%7Cy");
  EXPECT_EQ(text(seen[0].body), R"({"n":1})");
  auto header = [&](const std::string& name) {
    for (const auto& [n, v] : seen[0].headers) {
      if (n == name) return v;
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(header("x-call-key"), "k1");
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("origin"), "tolvara://localhost");
}

TEST_F(EngineWindowTest, MessageChannelRepliesAndKnowsThePage) {
  const std::string page = pageWith(R"JS(
    await report('reply', await post('hello'));
  )JS");
  ASSERT_EQ(runPage(page), 0) << openError_;
  EXPECT_EQ(reports_["reply"], "re:hello");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].second, "tolvara://localhost/index.html");
}

TEST_F(EngineWindowTest, StartupScriptsRunInOrderBeforeThePageAndRefuseNewWindows) {
  services_.startupScripts = {{"window.order = ['first'];", true},
                              {"window.order.push('second'); Object.defineProperty(window, 'frozenFlag', "
                               "{value: true, writable: false, configurable: false});",
                               true}};
  const std::string page = pageWith(R"JS(
    await report('order', window.order);
    window.frozenFlag = false;
    await report('frozen', String(window.frozenFlag));
    await report('open', String(window.open('tolvara://localhost/other', '_blank')));
  )JS");
  ASSERT_EQ(runPage(page), 0) << openError_;
  EXPECT_EQ(reports_["order"], R"(["first","second"])");
  EXPECT_EQ(reports_["frozen"], "true");
  EXPECT_EQ(reports_["open"], "null");
}

// The core forgets a document's callbacks when the view commits the next one, so each load and
// reload must be reported before anything the new document sends.
TEST_F(EngineWindowTest, EachNewDocumentIsReportedBeforeItsFirstMessage) {
  std::vector<std::string> seen;
  services_.onNewDocument = [&] { seen.push_back("document"); };
  services_.handleIpcMessage = [&](const std::string& message, const std::string&, std::function<void(std::string)>) {
    seen.push_back(message);
    if (message == "second") engine_->quit(0);
  };
  const std::string page = R"(<!doctype html><script>
    const post = (m) => window.webkit.messageHandlers.ipc.postMessage(m);
    if (sessionStorage.getItem('loaded')) {
      post('second');
    } else {
      sessionStorage.setItem('loaded', '1');
      post('first');
      location.reload();
    }
  </script>)";
  ASSERT_EQ(runPage(page), 0) << openError_;
  EXPECT_EQ(seen, (std::vector<std::string>{"document", "first", "document", "second"}));
}

// F5 and Ctrl+R reload the page, as the engine's browser keys do elsewhere.
TEST_F(EngineWindowTest, ReloadKeysLoadTheDocumentAgain) {
  settings_.x = 0;
  settings_.y = 0;
  int documents = 0;
  std::vector<std::string> loads;
  services_.onNewDocument = [&] { ++documents; };
  services_.handleIpcMessage = [&](const std::string& message, const std::string&, std::function<void(std::string)>) {
    loads.push_back(message);
    if (message == "load 1") g_spawn_command_line_async("xdotool mousemove --sync 400 300 click 1 key F5", nullptr);
    if (message == "load 2") g_spawn_command_line_async("xdotool key ctrl+r", nullptr);
    if (message == "load 3") engine_->quit(0);
  };
  const std::string page = R"(<!doctype html><script>
    const n = Number(sessionStorage.getItem('loads') || 0) + 1;
    sessionStorage.setItem('loads', String(n));
    window.webkit.messageHandlers.ipc.postMessage('load ' + n);
  </script>)";
  ASSERT_EQ(runPage(page), 0) << openError_;
  EXPECT_EQ(loads, (std::vector<std::string>{"load 1", "load 2", "load 3"}));
  EXPECT_EQ(documents, 3);
}

TEST_F(EngineWindowTest, WindowHasTitleSizeAndClosingEndsTheLoopWithZero) {
  WindowState seen;
  bool evaluated = false;
  int closed = 0;
  services_.onClosed = [&] { ++closed; };
  services_.serveAsset = [](const HttpRequest&) { return ok("text/html", "<!doctype html><p>idle</p>"); };
  services_.handleIpcMessage = [&](const std::string& message, const std::string&, std::function<void(std::string)>) {
    // The timer may post again before the window has gone; the first answer is the one to read.
    if (message != "evaluated" || evaluated) return;
    evaluated = true;
    seen = window_->state();
    // What the close button does: the window goes, the loop ends by itself.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(it->data))) gtk_window_close(GTK_WINDOW(it->data));
    }
    g_list_free(toplevels);
  };
  onOpened_ = [&] {
    EXPECT_EQ(window_->label(), "main");
    g_timeout_add(
        200,
        +[](gpointer w) -> gboolean {
          static_cast<EngineWindow*>(w)->evaluateScript("window.webkit.messageHandlers.ipc.postMessage('evaluated')");
          return G_SOURCE_CONTINUE;  // until the page has loaded and answers; the window closes then
        },
        window_.get());
  };
  ASSERT_EQ(runPage(""), 0) << openError_;
  EXPECT_TRUE(evaluated);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(seen.title, "Engine Test");
  EXPECT_EQ(seen.innerSize.width, 1100 * static_cast<std::int64_t>(seen.scaleFactor));
  EXPECT_EQ(seen.innerSize.height, 720 * static_cast<std::int64_t>(seen.scaleFactor));
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.resizable);
  EXPECT_FALSE(seen.maximized);
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "com.example.enginetest"));
  // The check that the folder takes files leaves none of its own behind.
  for (const auto& entry : fs::directory_iterator(root_ / "data" / "com.example.enginetest")) {
    EXPECT_NE(entry.path().filename().string().rfind(".tolvara-write-check", 0), 0u) << entry.path();
  }
}

TEST_F(EngineWindowTest, DataFolderThatCannotBeCreatedIsAnErrorAndNoWindow) {
  // The data home is a plain file, so no folder can be made below it.
  std::FILE* f = std::fopen((root_ / "file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::setenv("XDG_DATA_HOME", (root_ / "file" / "below").c_str(), 1);
  services_.serveAsset = [](const HttpRequest&) { return ok("text/html", "x"); };
  EXPECT_EQ(runPage(""), 1);
  EXPECT_NE(openError_.find("Not a directory (os error 20)"), std::string::npos) << openError_;
  EXPECT_NE(openError_.find((root_ / "file" / "below").string()), std::string::npos) << openError_;
  EXPECT_EQ(window_, nullptr);
}

// Root writes anywhere whatever the permission bits say. While this lives, the calling thread (the
// main thread, where the engine opens windows) meets the bits as any user does; a no-op for users.
class WithoutFileOverride {
public:
  WithoutFileOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// A data folder that is there but takes no files: the window opens all the same, and one line on
// standard error names the folder and what the user loses.
TEST_F(EngineWindowTest, DataFolderThatCannotBeWrittenIsReportedAndTheWindowStillOpens) {
  const fs::path folder = root_ / "data" / "com.example.enginetest";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  int code = -1;
  std::string err;
  {
    WithoutFileOverride asAUser;
    // The check itself must see the folder as unwritable, or this test proves nothing.
    const fs::path probe = folder / "probe";
    std::FILE* f = std::fopen(probe.c_str(), "w");
    if (f != nullptr) std::fclose(f);
    ASSERT_EQ(f, nullptr) << "the folder can be written by this process";
    ::testing::internal::CaptureStderr();
    code = runPage(pageWith(""));
    err = ::testing::internal::GetCapturedStderr();
  }
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(code, 0) << openError_;
  EXPECT_NE(window_, nullptr);
  std::vector<std::string> naming;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(folder.string()) != std::string::npos) naming.push_back(line);
  }
  ASSERT_EQ(naming.size(), 1u) << err;
  EXPECT_EQ(naming[0], "warning: the web data folder " + folder.string() +
                           " cannot be written: Permission denied (os error 13); the theme choice will not be kept");
}

// Where the desktop's theme comes from, and what the page makes of it.
struct ThemeSource {
  const char* name;
  const char* gtkTheme;  // GTK_THEME, or nullptr for none
  const char* settings;  // a line of GTK's settings.ini, or nullptr for none
  const char* page;      // what prefers-color-scheme says in the page
};

// The window group's `theme` answers what the page sees, however the desktop asks for dark.
// Printed by name, so that the test list (and CTest's names from it) is the same in every build.
void PrintTo(const ThemeSource& source, std::ostream* out) { *out << source.name; }

class ThemeTest : public EngineWindowTest, public ::testing::WithParamInterface<ThemeSource> {};

TEST_P(ThemeTest, WindowThemeIsTheSchemeThePageSees) {
  const ThemeSource source = GetParam();
  fs::create_directories(root_ / "config" / "gtk-3.0");
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root_ / "sysconfig").c_str(), 1);
  if (source.settings != nullptr) {
    std::ofstream(root_ / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\n" << source.settings << "\n";
  }
  if (source.gtkTheme != nullptr) {
    ::setenv("GTK_THEME", source.gtkTheme, 1);
  } else {
    ::unsetenv("GTK_THEME");
  }
  std::string windowTheme;
  services_.handleIpcMessage = [&, base = services_.handleIpcMessage](const std::string& message,
                                                                      const std::string& pageUrl,
                                                                      std::function<void(std::string)> reply) {
    if (message.rfind("report:scheme=", 0) == 0) windowTheme = window_->state().theme == Theme::dark ? "dark" : "light";
    base(message, pageUrl, std::move(reply));
  };
  const std::string page = pageWith(
      "await report('scheme', matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');");
  ASSERT_EQ(runPage(page), 0) << openError_;
  EXPECT_EQ(reports_["error"], "");
  EXPECT_EQ(reports_["scheme"], source.page);
  EXPECT_EQ(windowTheme, reports_["scheme"]);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ThemeTest,
    ::testing::Values(ThemeSource{"Default", nullptr, nullptr, "light"},
                      ThemeSource{"GtkThemeDarkVariant", "Adwaita:dark", nullptr, "dark"},
                      ThemeSource{"GtkThemeDarkVariantInCapitals", "Adwaita:DARK", nullptr, "light"},
                      ThemeSource{"GtkThemeDarkName", "Adwaita-dark", nullptr, "dark"},
                      ThemeSource{"GtkThemeStandsForTheSetting", "Adwaita", "gtk-theme-name=Adwaita-dark", "light"},
                      ThemeSource{"PreferDarkSetting", nullptr, "gtk-application-prefer-dark-theme=1", "dark"},
                      ThemeSource{"DarkThemeNameSetting", nullptr, "gtk-theme-name=Adwaita-Dark", "dark"},
                      ThemeSource{"LightVariantButPreferDarkSetting", "Adwaita:light",
                                  "gtk-application-prefer-dark-theme=1", "dark"}),
    [](const ::testing::TestParamInfo<ThemeSource>& source) { return std::string(source.param.name); });

// What a drag source offers: a file as a URI list, its path as plain text, or both (as file
// managers do).
struct DragOffer {
  const char* name;
  bool uris;
  bool text;
};

// A second window of the test process offers a file; the real pointer (XTEST) drags it onto a
// text field that fills the web view and drops it there. The core hears of a drag that carries
// files; the page sees nothing of any drag from outside.
void PrintTo(const DragOffer& offer, std::ostream* out) { *out << offer.name; }

class DropTest : public EngineWindowTest, public ::testing::WithParamInterface<DragOffer> {};

TEST_P(DropTest, DropFromOutsideLeavesThePageAsItWas) {
  const DragOffer offer = GetParam();
  const fs::path dropped = root_ / "dropped file.txt";
  std::FILE* f = std::fopen(dropped.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  settings_.x = 300;
  settings_.y = 0;
  int loads = 0;
  std::vector<std::pair<DragEventKind, std::vector<std::string>>> drags;
  const std::string page =
      std::string(
          "<!doctype html><html><head><meta charset=utf-8></head><body>"
          "<input id=field style='position:fixed;left:0;top:0;width:100%;height:100%;font-size:40px'><script>") +
      pageHelpers + R"JS(
        const seen = [];
        for (const type of ['dragenter', 'dragover', 'drop']) addEventListener(type, () => seen.push(type), true);
        field.focus();
        window.finish = async () => {
          await report('after', location.href);
          await report('value', field.value);
          await report('seen', seen.join(','));
          done();
        };
        report('ready', '1');
      </script></body></html>)JS";
  services_.serveAsset = [&](const HttpRequest&) {
    ++loads;
    return ok("text/html", page);
  };
  services_.onDrag = [&](DragEventKind kind, std::vector<std::string> paths, double, double) {
    drags.emplace_back(kind, std::move(paths));
  };
  static std::string uri;
  uri = "file://" + dropped.string();
  for (std::size_t at; (at = uri.find(' ')) != std::string::npos;) uri.replace(at, 1, "%20");
  onOpened_ = [&] {
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    GtkWidget* button = gtk_button_new_with_label("drag me");
    gtk_widget_set_size_request(button, 200, 200);
    gtk_container_add(GTK_CONTAINER(source), button);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (offer.uris) gtk_target_list_add_uri_targets(targets, 0);
    if (offer.text) gtk_target_list_add_text_targets(targets, 1);
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(button, targets);
    gtk_target_list_unref(targets);
    using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
    DataGet give = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
      if (info == 1) {
        const std::string path = uri.substr(7);
        gtk_selection_data_set_text(data, path.c_str(), -1);
        return;
      }
      gchar* uris[2] = {uri.data(), nullptr};
      gtk_selection_data_set_uris(data, uris);
    };
    g_signal_connect(button, "drag-data-get", G_CALLBACK(give), nullptr);
    // However late a loaded machine lets the drag run, the page is asked only once it is over,
    // and a while later still, so that a navigation the drop might have started would show.
    using DragEnd = void (*)(GtkWidget*, GdkDragContext*, gpointer);
    using Self = std::remove_pointer_t<decltype(this)>;
    DragEnd ended = [](GtkWidget*, GdkDragContext*, gpointer test) {
      auto* self = static_cast<Self*>(test);
      runLater(2000, [self] { self->window_->evaluateScript("finish()"); });
    };
    g_signal_connect(button, "drag-end", G_CALLBACK(ended), this);
    gtk_widget_show_all(source);
  };
  services_.handleIpcMessage = [&, base = services_.handleIpcMessage](const std::string& message,
                                                                      const std::string& pageUrl,
                                                                      std::function<void(std::string)> reply) {
    if (message == "report:ready=1") {
      g_spawn_command_line_async(
          "xdotool mousemove --sync 100 100 mousedown 1 sleep 0.2 mousemove --sync 130 110 sleep 0.2"
          " mousemove --sync 400 200 sleep 0.3 mousemove --sync 600 300 sleep 0.3 mousemove --sync 610 310"
          " sleep 0.3 mouseup 1",
          nullptr);
    }
    base(message, pageUrl, std::move(reply));
  };
  ASSERT_EQ(runPage(page), 0) << "99: the page stopped reporting, e.g. it was navigated to the file";
  EXPECT_EQ(reports_["error"], "");
  EXPECT_EQ(reports_["after"], "tolvara://localhost/index.html");
  EXPECT_EQ(reports_["value"], "") << "the drop was typed into the field";
  EXPECT_EQ(reports_["seen"], "") << "the page saw the drag";
  EXPECT_EQ(loads, 1);
  if (!offer.uris) {
    EXPECT_TRUE(drags.empty()) << "a drag without files was reported";
    return;
  }
  std::vector<DragEventKind> kinds;
  for (const auto& d : drags) kinds.push_back(d.first);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.front(), DragEventKind::enter);
  EXPECT_EQ(kinds.back(), DragEventKind::drop);
  EXPECT_EQ(drags.front().second, std::vector<std::string>{dropped.string()});
  EXPECT_EQ(drags.back().second, std::vector<std::string>{dropped.string()});
}

INSTANTIATE_TEST_SUITE_P(Sources, DropTest,
                         ::testing::Values(DragOffer{"UriList", true, false}, DragOffer{"UriListAndText", true, true},
                                           DragOffer{"TextOnly", false, true}),
                         [](const ::testing::TestParamInfo<DragOffer>& source) { return std::string(source.param.name); });

WebKitWebView* findWebView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next)
    found = findWebView(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

// The web view of the window the engine opened (the tests open no other).
WebKitWebView* shownWebView() {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr && found == nullptr; it = it->next)
    found = findWebView(GTK_WIDGET(it->data));
  g_list_free(toplevels);
  return found;
}

// A right click shows the engine's own menu, without an Inspect entry.
TEST_F(EngineWindowTest, ContextMenuOffersNoDeveloperTools) {
  settings_.x = 0;
  settings_.y = 0;
  static std::vector<WebKitContextMenuAction> actions;
  actions.clear();
  WebKitWebView* view = nullptr;
  // The page waits for good; the run ends once the menu has been seen (or at the watchdog).
  const std::string page = pageWith("await report('ready', '1'); await new Promise(() => {});");
  services_.handleIpcMessage = [&, base = services_.handleIpcMessage](const std::string& message,
                                                                      const std::string& pageUrl,
                                                                      std::function<void(std::string)> reply) {
    if (message == "report:ready=1") {
      view = shownWebView();
      if (view != nullptr) {
        using MenuHandler = gboolean (*)(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
        MenuHandler record = [](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                gpointer engine) {
          for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
            actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
          }
          static_cast<Engine*>(engine)->quit(0);
          return gboolean(TRUE);  // recorded; no menu needs to show
        };
        g_signal_connect(view, "context-menu", G_CALLBACK(record), engine_.get());
      }
      g_spawn_command_line_async("xdotool mousemove --sync 400 300 click 3", nullptr);
    }
    base(message, pageUrl, std::move(reply));
  };
  ASSERT_EQ(runPage(page), 0) << "99: the right click showed no menu " << openError_;
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(actions.empty()) << "the right click showed no menu";
  for (WebKitContextMenuAction action : actions) EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
}

// Ctrl with "+", "=" or "-" and Ctrl with the wheel leave the page at 100 %. The engine's own zoom,
// set through its API at the end, does change what the page measures, so the measure is a real one.
TEST_F(EngineWindowTest, ZoomKeysAndCtrlWheelLeaveThePageAt100Percent) {
  settings_.x = 0;
  settings_.y = 0;
  WebKitWebView* view = nullptr;
  const auto measureAs = [&](const std::string& name) { window_->evaluateScript("measure('" + name + "')"); };
  // "x" comes after all the zoom keys and wheel turns: once the page has seen it, the engine has
  // handled those before it.
  const std::string page = pageWith(
      "window.measure = (name) => report(name, [innerWidth, visualViewport.scale].join(' '));"
      " addEventListener('keydown', (e) => { if (e.key === 'x') measure('afterKeys'); });"
      " await measure('ready'); await new Promise(() => {});");
  services_.handleIpcMessage = [&, base = services_.handleIpcMessage](const std::string& message,
                                                                      const std::string& pageUrl,
                                                                      std::function<void(std::string)> reply) {
    base(message, pageUrl, std::move(reply));
    if (message.rfind("report:ready=", 0) == 0) {
      view = shownWebView();
      // The keys are queued while this runs and reach the view once the loop goes on.
      g_spawn_command_line_sync(
          "xdotool mousemove --sync 400 300 click 1 key ctrl+plus key ctrl+equal key ctrl+plus key ctrl+minus"
          " keydown ctrl click 4 click 4 click 5 click 4 keyup ctrl key x",
          nullptr, nullptr, nullptr, nullptr);
    } else if (message.rfind("report:afterKeys=", 0) == 0) {
      webkit_web_view_set_zoom_level(view, 1.5);
      measureAs("zoomed");
    } else if (message.rfind("report:zoomed=", 0) == 0) {
      // The engine applies its zoom in its own time: measure until it shows (the watchdog ends a
      // run where it never does).
      if (reports_["zoomed"] == reports_["ready"]) {
        runLater(100, [&] { measureAs("zoomed"); });
      } else {
        engine_->quit(0);
      }
    }
  };
  ASSERT_EQ(runPage(page), 0) << "99: no marker key, or the engine's zoom never showed " << openError_;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(reports_["ready"], "1100 1");
  EXPECT_EQ(reports_["afterKeys"], reports_["ready"]);
  EXPECT_NE(reports_["zoomed"], reports_["ready"]) << "the engine's zoom did not show: the measure proves nothing";
}

TEST_F(EngineWindowTest, NoDisplayEndsTheRunWith101BeforeTheLoop) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  bool ready = false;
  ::testing::internal::CaptureStderr();
  const int code = engine_->run([&] { ready = true; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(ready);
  EXPECT_EQ(err, "error while running application: GTK cannot open the display (DISPLAY is not set)\n");
}

// The hardware acceleration policy of the open window's web view.
WebKitHardwareAccelerationPolicy viewPolicy() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  bool found = false;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child)));
      found = true;
    }
  }
  g_list_free(toplevels);
  EXPECT_TRUE(found) << "no web view among the top-level windows";
  return policy;
}

WebKitHardwareAccelerationPolicy engineDefaultPolicy() {
  WebKitSettings* settings = webkit_settings_new();
  const WebKitHardwareAccelerationPolicy policy = webkit_settings_get_hardware_acceleration_policy(settings);
  g_object_unref(settings);
  return policy;
}

TEST_F(EngineWindowTest, SoftwarePathDrawsWithoutAcceleratedCompositing) {
  engine_ = makeWebKitGtkEngine({.renderingPath = RenderingPath::software});
  std::optional<WebKitHardwareAccelerationPolicy> policy;
  onOpened_ = [&] { policy = viewPolicy(); };
  ASSERT_EQ(runPage(pageWith("")), 0) << openError_;
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST_F(EngineWindowTest, AcceleratedPathKeepsTheEngineDefault) {
  engine_ = makeWebKitGtkEngine({.renderingPath = RenderingPath::accelerated});
  std::optional<WebKitHardwareAccelerationPolicy> policy;
  onOpened_ = [&] { policy = viewPolicy(); };
  ASSERT_EQ(runPage(pageWith("")), 0) << openError_;
  ASSERT_TRUE(policy);
  EXPECT_NE(engineDefaultPolicy(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(*policy, engineDefaultPolicy());
}

// Xvfb offers GL only through Mesa's software driver: the machine's choice here is the software
// path, and the engine takes it unasked.
TEST_F(EngineWindowTest, SoftwareGlOfTheDisplayChoosesTheSoftwarePath) {
  const auto machine = machineRenderingPath();
  ASSERT_TRUE(machine) << machine.error();
  EXPECT_EQ(machine.value(), RenderingPath::software);
  std::optional<WebKitHardwareAccelerationPolicy> policy;
  onOpened_ = [&] { policy = viewPolicy(); };
  ASSERT_EQ(runPage(pageWith("")), 0) << openError_;
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace
}  // namespace tolvara::host
