#include <gtest/gtest.h>

#include <sstream>

#include "fake_engine.hpp"
#include "host/application.hpp"
#include "host/link_opener.hpp"
#include "host/startup_scripts.hpp"

namespace tolvara::host {
namespace {

using testing::FakeEngine;
using testing::FakeOpener;

constexpr const char* key = "0123456789abcdef0123456789abcdef";

// An application built like the product's: the opener first, then the build and the window "main".
class ApplicationTest : public ::testing::Test {
protected:
  void SetUp() override {
    opener = std::make_shared<FakeOpener>();
    ASSERT_TRUE(app.registerPlugin(makeLinkOpener(opener)).ok());
    app.build(testing::testState(), engine, key);
    ASSERT_TRUE(app.openConfiguredWindows().ok());
    ASSERT_EQ(engine.servicesByWindow.size(), 1u);
  }

  struct Answer {
    bool answered = false;
    int status = 0;
    std::string body;
  };

  // Sends one call over the "ipc" scheme as the transport script does.
  Answer send(const std::string& encodedCommand, const std::string& body = "{}",
              const std::string& origin = "tolvara://localhost", const std::string& callKey = key) {
    HttpRequest request{"ipc://localhost/" + encodedCommand,
                        "POST",
                        {{"x-tolvara-key", callKey},
                         {"x-tolvara-callback", "1"},
                         {"x-tolvara-error", "2"},
                         {"origin", origin},
                         {"content-type", "application/json"}},
                        std::vector<std::uint8_t>(body.begin(), body.end())};
    auto answer = std::make_shared<Answer>();
    engine.servicesByWindow[0].handleIpcRequest(request, [answer](HttpResponse response) {
      EXPECT_FALSE(answer->answered) << "answered twice";
      answer->answered = true;
      answer->status = response.status;
      answer->body.assign(response.body.begin(), response.body.end());
    });
    return *answer;
  }

  std::ostringstream diagnostics;
  Application app{diagnostics};
  FakeEngine engine;
  std::shared_ptr<FakeOpener> opener;
};

TEST_F(ApplicationTest, AnswersEachKindOfCallWithTheRightReply) {
  struct Case {
    const char* command;  // as the script encodes it
    const char* body;
    const char* origin;
    int status;
    const char* reply;
  };
  const Case cases[] = {
      {"greet", "{}", "tolvara://localhost", 400, "\"Command greet not found\""},
      {"plugin%3Aopener%7Copen_path", "{\"path\":\"/\"}", "tolvara://localhost", 400,
       "\"Command plugin:opener|open_path not allowed by ACL\""},
      {"plugin%3Awindow%7Cstart_dragging", "{}", "tolvara://localhost", 400,
       "\"Command plugin:window|start_dragging not allowed by ACL\""},
      {"plugin%3Anosuch%7Cthing", "{}", "tolvara://localhost", 400, "\"Command plugin:nosuch|thing not allowed by ACL\""},
      {"plugin%3Amenu%7Cnew", "{}", "tolvara://localhost", 400, "\"Command new not found\""},
      {"plugin%3Aapp%7Cbundle_type", "{}", "tolvara://localhost", 400, "\"Command bundle_type not found\""},
      {"plugin%3Aapp%7Cname", "{}", "tolvara://localhost", 200, "\"Tolvara Dictionary\""},
      {"plugin%3Aapp%7Cversion", "{}", "tolvara://localhost", 200, "\"0.1.0\""},
      {"plugin%3Aapp%7Cidentifier", "{}", "tolvara://localhost", 200, "\"com.tvrlab.dictionary\""},
      {"plugin%3Aapp%7Cframework_version", "{}", "tolvara://localhost", 200, "\"0.1.0\""},
      {"plugin%3Awindow%7Ctitle", "{}", "tolvara://localhost", 200, "\"Tolvara Dictionary\""},
      {"plugin%3Awindow%7Cget_all_windows", "{}", "tolvara://localhost", 200, "[\"main\"]"},
      {"plugin%3Awindow%7Ccurrent_monitor", "{}", "tolvara://localhost", 400, "\"Command current_monitor not found\""},
      {"plugin%3Awindow%7Ctitle", "{\"label\":\"other\"}", "tolvara://localhost", 400, "\"window not found\""},
      {"plugin%3Apath%7Cbasename", "{\"path\":\"/a/b.txt\"}", "tolvara://localhost", 200, "\"b.txt\""},
      // After navigation to another origin everything is refused, application commands included.
      {"greet", "{}", "https://example.org", 400, "\"Command greet not allowed by ACL\""},
      {"plugin%3Aapp%7Cname", "{}", "https://example.org", 400, "\"Command plugin:app|name not allowed by ACL\""},
      {"plugin%3Aopener%7Copen_url", "{\"url\":\"https://x\"}", "http://localhost:8080", 400,
       "\"Command plugin:opener|open_url not allowed by ACL\""},
      // The channel-data fetch skips the check, even from elsewhere; no streaming channel exists here.
      {"plugin%3A__channel__%7Cfetch", "{}", "https://example.org", 400, "\"Command fetch not found\""},
  };
  for (const auto& c : cases) {
    const Answer answer = send(c.command, c.body, c.origin);
    ASSERT_TRUE(answer.answered) << c.command;
    EXPECT_EQ(answer.status, c.status) << c.command << " from " << c.origin;
    EXPECT_EQ(answer.body, c.reply) << c.command << " from " << c.origin;
  }
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_TRUE(opener->calls().empty());
}

TEST_F(ApplicationTest, DropsACallWithAWrongKeyWithOneLineAndNoAnswer) {
  const Answer answer = send("plugin%3Aapp%7Cname", "{}", "tolvara://localhost", "forged\nkey");
  EXPECT_FALSE(answer.answered);
  EXPECT_EQ(diagnostics.str(), "command call with a wrong key dropped; received key: forged?key\n");

  // The message channel drops it the same way.
  bool replied = false;
  engine.servicesByWindow[0].handleIpcMessage(R"({"cmd":"plugin:app|name","callback":1,"error":2,"key":"nope"})",
                                              "tolvara://localhost/", [&](std::string) { replied = true; });
  EXPECT_FALSE(replied);
}

TEST_F(ApplicationTest, AnswersChannelErrorsBeforeAnyCheck) {
  HttpRequest request{"ipc://localhost/greet", "POST", {{"x-tolvara-callback", "1"}}, {}};
  std::optional<HttpResponse> response;
  engine.servicesByWindow[0].handleIpcRequest(request, [&](HttpResponse r) { response = std::move(r); });
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "\"missing X-Tolvara-Key header\"");
}

TEST_F(ApplicationTest, AnswersTheEnginesPreflightAndNothingElseWithoutTheChannelsHeaders) {
  // What Chromium asks before the transport's POST: no key, no callback numbers, no body.
  HttpRequest preflight{"http://ipc.localhost/plugin%3Aopener%7Copen_url",
                        "OPTIONS",
                        {{"origin", "http://tolvara.localhost"},
                         {"access-control-request-method", "POST"},
                         {"access-control-request-headers",
                          "content-type,x-tolvara-callback,x-tolvara-error,x-tolvara-key"}},
                        {}};
  std::optional<HttpResponse> response;
  engine.servicesByWindow[0].handleIpcRequest(preflight, [&](HttpResponse r) { response = std::move(r); });
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 204);
  EXPECT_TRUE(response->body.empty());
  const std::vector<HttpHeader> expected{
      {"Access-Control-Allow-Origin", "tolvara://localhost"},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "Content-Type, X-Tolvara-Callback, X-Tolvara-Error, X-Tolvara-Key"},
      {"Access-Control-Max-Age", "600"},
  };
  EXPECT_EQ(response->headers, expected);

  // Any other method without the headers is still refused by the channel, before any check.
  for (const char* method : {"POST", "GET", "options"}) {
    HttpRequest other{
        "http://ipc.localhost/plugin%3Aopener%7Copen_url", method, {{"origin", "http://tolvara.localhost"}}, {}};
    response.reset();
    engine.servicesByWindow[0].handleIpcRequest(other, [&](HttpResponse r) { response = std::move(r); });
    ASSERT_TRUE(response.has_value()) << method;
    EXPECT_EQ(response->status, 400) << method;
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "\"missing X-Tolvara-Key header\"") << method;
  }
}

TEST_F(ApplicationTest, OpensLinksOnAWorkerAndRepliesOnTheMainThread) {
  const Answer pending = send("plugin%3Aopener%7Copen_url", "{\"url\":\"https://example.org/\"}");
  EXPECT_FALSE(pending.answered);  // the reply waits for the worker

  std::string reply;
  engine.servicesByWindow[0].handleIpcMessage(
      std::string(R"({"callback":1,"error":2,"document":"d","cmd":"plugin:opener|open_url","key":")") + key +
          R"(","payload":{"url":"ftp://example.org/"}})",
      "tolvara://localhost/index.html", [&](std::string text) { reply = std::move(text); });
  ASSERT_TRUE(engine.runPosted(2));
  EXPECT_EQ(opener->calls(), std::vector<std::string>{"default https://example.org/"});
  EXPECT_EQ(reply, R"({"bytes":false,"callback":1,"document":"d","error":2,"ok":false,)"
                   R"("value":"Not allowed to open url ftp://example.org/"})");
}

TEST_F(ApplicationTest, AnswersEachMessageOnceToTheCallItNames) {
  const std::string k = key;
  struct Case {
    const char* name;
    std::string message;
    std::string reply;  // empty: no reply at all
  };
  const Case cases[] = {
      {"an allowed call", R"({"callback":5,"error":6,"document":"d1","cmd":"plugin:app|version","key":")" + k + R"("})",
       R"({"bytes":false,"callback":5,"document":"d1","error":6,"ok":true,"value":"0.1.0"})"},
      {"a refused call",
       R"({"callback":7,"error":8,"document":"d1","cmd":"plugin:opener|open_path","key":")" + k +
           R"(","payload":{"path":"/"}})",
       R"({"bytes":false,"callback":7,"document":"d1","error":8,"ok":false,)"
       R"("value":"Command plugin:opener|open_path not allowed by ACL"})"},
      // Calls the core cannot read still reach their own promise with the reason.
      {"bytes out of range",
       R"({"callback":9,"error":10,"document":"d2","cmd":"c","key":")" + k + R"(","bytes":true,"payload":[300]})",
       R"({"bytes":false,"callback":9,"document":"d2","error":10,"ok":false,)"
       R"("value":"message bytes are not a list of numbers"})"},
      {"a payload nested too deeply",
       R"({"callback":11,"error":12,"document":"d2","cmd":"c","key":")" + k + R"(","payload":)" +
           std::string(300, '[') + std::string(300, ']') + "}",
       R"({"bytes":false,"callback":11,"document":"d2","error":12,"ok":false,"value":"message nests too deeply"})"},
      {"no key", R"({"callback":13,"error":14,"document":"d2","cmd":"c"})",
       R"({"bytes":false,"callback":13,"document":"d2","error":14,"ok":false,"value":"message has no key"})"},
      // Nothing names a call here: the reply can reach no promise, and says so by naming none.
      {"not JSON", "hello", R"({"bytes":false,"ok":false,"value":"message is not a JSON object"})"},
      {"a wrong key", R"({"callback":15,"error":16,"document":"d2","cmd":"plugin:app|version","key":"nope"})", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies;
    engine.servicesByWindow[0].handleIpcMessage(c.message, "tolvara://localhost/index.html",
                                                [&](std::string text) { replies.push_back(std::move(text)); });
    if (c.reply.empty()) {
      EXPECT_TRUE(replies.empty()) << c.name;
    } else {
      EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.name;
    }
  }
}

TEST_F(ApplicationTest, DeliversEventsToListenersAndDragEventsToTheirWindow) {
  const Answer listen = send("plugin%3Aevent%7Clisten", R"({"event":"tolvara://drag-drop","handler":42})");
  ASSERT_EQ(listen.status, 200) << listen.body;
  const Answer other = send("plugin%3Aevent%7Clisten", R"({"event":"greeting","handler":43})");
  ASSERT_EQ(other.status, 200) << other.body;

  engine.servicesByWindow[0].onDrag(DragEventKind::drop, {"/home/u/a.txt"}, 10.0, 20.0);
  engine.servicesByWindow[0].onDrag(DragEventKind::over, {"/home/u/a.txt"}, 11.0, 20.0);  // nobody listens
  ASSERT_EQ(send("plugin%3Aevent%7Cemit", R"({"event":"greeting","payload":"hi"})").status, 200);
  ASSERT_EQ(send("plugin%3Aevent%7Cemit_to", R"({"target":"elsewhere","event":"greeting","payload":"no"})").status, 200);

  const auto& scripts = engine.windows[0]->scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0],
            "window.__TOLVARA_INTERNALS__.runCallback(42, {\"event\":\"tolvara://drag-drop\",\"id\":" + listen.body +
                ",\"payload\":{\"paths\":[\"/home/u/a.txt\"],\"position\":{\"x\":10.0,\"y\":20.0}}});");
  EXPECT_EQ(scripts[1], "window.__TOLVARA_INTERNALS__.runCallback(43, {\"event\":\"greeting\",\"id\":" + other.body +
                            ",\"payload\":\"hi\"});");

  ASSERT_EQ(send("plugin%3Aevent%7Cunlisten", R"({"event":"greeting","eventId":)" + other.body + "}").status, 200);
  ASSERT_EQ(send("plugin%3Aevent%7Cemit", R"({"event":"greeting","payload":"again"})").status, 200);
  EXPECT_EQ(scripts.size(), 2u);

  const Answer badName = send("plugin%3Aevent%7Clisten", R"({"event":"bad name","handler":1})");
  EXPECT_EQ(badName.body, "\"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.\"");
}

TEST_F(ApplicationTest, ANewDocumentOrAClosedWindowKeepsNoListenersOfTheOldOne) {
  const auto& services = engine.servicesByWindow[0];
  const auto& scripts = engine.windows[0]->scripts;
  const auto listen = [&](int handler) {
    ASSERT_EQ(send("plugin%3Aevent%7Clisten", R"({"event":"greeting","handler":)" + std::to_string(handler) + "}").status,
              200);
  };
  const auto emitGreeting = [&] { ASSERT_EQ(send("plugin%3Aevent%7Cemit", R"({"event":"greeting"})").status, 200); };

  listen(1);
  services.onNewDocument();  // a reload: handler 1 belonged to the old document
  listen(2);
  emitGreeting();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("window.__TOLVARA_INTERNALS__.runCallback(2, ")) << scripts[0];

  services.onClosed();
  EXPECT_TRUE(app.windowLabels().empty());
  EXPECT_EQ(app.window("main"), nullptr);
  emitGreeting();
  EXPECT_EQ(scripts.size(), 1u);
}

TEST_F(ApplicationTest, AnswersBadEventArgumentsWithAnErrorInsteadOfFailing) {
  struct Case {
    const char* command;
    const char* body;
    const char* reply;
  };
  const Case cases[] = {
      {"plugin%3Aevent%7Cemit_to", R"({"event":"greeting","target":{"kind":5}})",
       "\"invalid args `target` for command `emit_to`: invalid type: map, expected a target\""},
      {"plugin%3Aevent%7Cemit_to", R"({"event":"greeting","target":{"kind":null,"label":7}})",
       "\"invalid args `target` for command `emit_to`: invalid type: map, expected a target\""},
      {"plugin%3Aevent%7Cemit_to", R"({"event":"greeting","target":7})",
       "\"invalid args `target` for command `emit_to`: invalid type: integer `7`, expected a target\""},
      {"plugin%3Aevent%7Cemit_to", R"({"event":"greeting"})", "\"command emit_to missing required key target\""},
      {"plugin%3Aevent%7Clisten", R"({"event":"greeting","handler":"x"})",
       "\"invalid args `handler` for command `listen`: invalid type: string \\\"x\\\", expected u32\""},
      {"plugin%3Aevent%7Cemit", R"([1])",
       "\"invalid args `event` for command `emit`: invalid type: sequence, expected a map\""},
  };
  for (const auto& c : cases) {
    const Answer answer = send(c.command, c.body);
    ASSERT_TRUE(answer.answered) << c.body;
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.body, c.reply) << c.body;
  }
}

TEST_F(ApplicationTest, TogglesMaximizeOnlyForAResizableMaximizableWindow) {
  EXPECT_EQ(send("plugin%3Awindow%7Cinternal_toggle_maximize").status, 200);
  EXPECT_EQ(engine.windows[0]->toggles, 1);
  EXPECT_EQ(send("plugin%3Awindow%7Cis_maximized").body, "true");
  engine.windows[0]->windowState.maximizable = false;
  EXPECT_EQ(send("plugin%3Awindow%7Cinternal_toggle_maximize").status, 200);
  EXPECT_EQ(engine.windows[0]->toggles, 1);
}

TEST_F(ApplicationTest, GivesTheWebViewItsOriginStartPageAssetsAndScriptsInOrder) {
  const WebViewServices& services = engine.servicesByWindow[0];
  EXPECT_EQ(services.pageOrigin, "tolvara://localhost");
  EXPECT_EQ(services.startUrl, "tolvara://localhost/index.html");
  const HttpResponse asset = services.serveAsset(HttpRequest{"tolvara://localhost/logo.png", "GET", {}, {}});
  EXPECT_EQ(std::string(asset.body.begin(), asset.body.end()), "tolvara://localhost tolvara://localhost/logo.png");
  EXPECT_EQ(engine.openedAppIds, std::vector<std::string>{"com.tvrlab.dictionary"});

  const auto& scripts = services.startupScripts;
  ASSERT_EQ(scripts.size(), 9u);
  const char* markers[] = {"Object.defineProperty(window, 'ipc'",
                           "'isTolvara'",
                           "'X-Tolvara-Key': key",
                           "currentWindow: { label: \"main\" }",
                           "internals.pattern = \"brownfield\"",
                           "plugin:opener|open_url",
                           "__TOLVARA_PATH_INTERNALS__",
                           "unregisterListener",
                           "data-tolvara-drag-region"};
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_NE(scripts[i].source.find(markers[i]), std::string::npos) << "script " << i << " lacks " << markers[i];
    EXPECT_TRUE(scripts[i].topFrameOnly);
    EXPECT_EQ(scripts[i].source.find("__TOLVARA_KEY"), std::string::npos);
    EXPECT_EQ(scripts[i].source.find("__TOLVARA_IPC"), std::string::npos);
    EXPECT_EQ(scripts[i].source.find("__TOLVARA_WINDOW_LABEL__"), std::string::npos);
  }
  // The key is written into the transport script only, and the channel sits beside the page origin.
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].source.find(key) != std::string::npos, i == 2) << "script " << i;
  }
  EXPECT_NE(scripts[2].source.find("var channelUrl = \"ipc://localhost/\";"), std::string::npos);
  EXPECT_NE(scripts[0].source.find("var handlerName = \"ipc\";"), std::string::npos);
}

TEST(Application, ValidatesPluginAndWindowNames) {
  struct Case {
    const char* name;
    const char* error;  // nullptr: valid
  };
  const Case plugins[] = {
      {"opener", nullptr},
      {"my-plugin_2", nullptr},
      {"", "plugin name must not be empty"},
      {"Opener", "plugin name `Opener` may only contain lower-case ASCII letters, digits, `-` and `_`"},
      {"a|b", "plugin name `a|b` may only contain lower-case ASCII letters, digits, `-` and `_`"},
      {"window", "plugin name `window` is reserved for a built-in command group"},
      {"core", "plugin name `core` is reserved for a built-in command group"},
  };
  for (const auto& c : plugins) {
    const auto result = validatePluginName(c.name);
    EXPECT_EQ(result.ok(), c.error == nullptr) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
  const char* labelError = "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
  for (const char* good : {"main", "a-b/c:d_e", "Main2"}) EXPECT_TRUE(validateWindowLabel(good).ok()) << good;
  for (const char* bad : {"", "ma in", "main!", "m\xc3\xa4in", "main."}) {
    const auto result = validateWindowLabel(bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error(), labelError);
  }

  std::ostringstream diagnostics;
  Application app(diagnostics);
  ASSERT_TRUE(app.registerPlugin(Plugin{"opener", "", nullptr}).ok());
  const auto twice = app.registerPlugin(Plugin{"opener", "", nullptr});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "plugin `opener` is already registered");
}

}  // namespace
}  // namespace tolvara::host
