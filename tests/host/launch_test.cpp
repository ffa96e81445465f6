/*
 * Runs the application's start-up with fakes and checks the order of its steps, the exit code and
 * the text written to the diagnostics stream. A Launch holds the shared log and the prepared
 * state, and its parts() turns them into the callbacks that runApplication calls. A test changes
 * the fixture or the returned parts first, runs once, and then compares the log with the expected
 * steps. The last two tests deal with the fixed runtime variable in the process environment and
 * with finding the folder of the running executable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "fake_engine.hpp"
#include "host/launch.hpp"
#include "system_probe.hpp"

namespace tolvara::host {
namespace {

using testing::FakeEngine;
using testing::FakeOpener;

// Start-up with fakes that write every step they see into one log.
struct Launch {
  // Shared with the FakeEngine, which adds its own steps such as "run" and "open main", so one
  // comparison covers the order across the callbacks and the engine.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<AppState> state = testing::testState();
  FakeEngine* engine = nullptr;  // owned by runApplication while it runs
  // Called on the new engine before runApplication receives it. Left empty, the fake keeps its
  // defaults.
  std::function<void(FakeEngine&)> configure;
  std::ostringstream diagnostics;
  // This and the next two fields are filled in by buildState on whichever thread runs it, and read
  // only after runApplication has returned.
  std::size_t stackSeen = 0;
  std::string threadName;
  bool builtOffMainThread = false;

  // The callbacks capture this, so the Launch must stay where it is and outlive the run. They read
  // configure and state only when called, so changes made after parts() still count.
  LaunchParts parts() {
    LaunchParts p;
    p.makeOpener = [this] {
      log->push_back("opener");
      return std::make_shared<FakeOpener>();
    };
    p.buildState = [this]() -> Result<std::shared_ptr<const AppState>> {
      log->push_back("context");
      // The thread has to be examined inside this callback, because no other code of the test runs
      // on the context thread.
      const auto thread = testing::currentThreadFacts();
      stackSeen = thread.stackReserve;
      threadName = thread.name;
      builtOffMainThread = !thread.mainThread;
      return std::shared_ptr<const AppState>(state);
    };
    p.makeEngine = [this]() -> Result<std::unique_ptr<Engine>> {
      log->push_back("engine");
      auto fake = std::make_unique<FakeEngine>(log);
      // The raw pointer is taken before the move below empties the unique_ptr, and it must not be
      // used once the run has ended.
      engine = fake.get();
      if (configure) configure(*fake);
      return std::unique_ptr<Engine>(std::move(fake));
    };
    p.executableDir = [] { return std::optional<std::filesystem::path>("/opt/tolvara/bin"); };
    p.makeKey = [] { return Result<std::string>(std::string("k")); };
    return p;
  }
};

TEST(RunApplication, StartsInOrderAndEndsWithTheLoopsCode) {
  Launch launch;
  std::vector<std::string> scripts;
  launch.configure = [&](FakeEngine& engine) {
    // Copies the script text while the loop runs, because the engine and its services need not
    // exist when the checks below are made.
    engine.onLoop = [&](FakeEngine& e) { scripts.push_back(e.servicesByWindow.at(0).startupScripts.at(5).source); };
  };
  const int code = runApplication(launch.parts(), launch.diagnostics);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(launch.diagnostics.str(), "");
  EXPECT_EQ(*launch.log, (std::vector<std::string>{"opener", "context", "engine", "run", "open main", "ready done"}));
  // The context was built on its own thread with an 8 MiB stack.
  EXPECT_TRUE(launch.builtOffMainThread);
  // The reported reserve may exceed the request by less than 1 MiB: for 8 MiB, readings from 8 MiB
  // up to but not including 9 MiB pass.
  EXPECT_GE(launch.stackSeen, contextStackBytes);
  EXPECT_LT(launch.stackSeen, contextStackBytes + 1024 * 1024);
  EXPECT_EQ(launch.threadName, "tolvara-context");
  // The opener, registered before the context, injects its script before the built-in groups'.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("plugin:opener|open_url"), std::string::npos);
}

TEST(RunApplication, OpensConfiguredWindowsInListOrderOnTheFirstLoopEvent) {
  Launch launch;
  WindowSettings second;
  second.label = "second";
  WindowSettings hidden;
  hidden.label = "later";
  hidden.create = false;
  WindowSettings third;
  third.label = "third";
  // The window with create set to false stands between two others, which shows that it is skipped
  // without ending the pass: four entries give three "open" steps.
  launch.state->config.windows = {launch.state->config.windows[0], second, hidden, third};
  launch.configure = [](FakeEngine& engine) { engine.closeCode = 0; };
  EXPECT_EQ(runApplication(launch.parts(), launch.diagnostics), 0);
  EXPECT_EQ(*launch.log, (std::vector<std::string>{"opener", "context", "engine", "run", "open main", "open second",
                                                   "open third", "ready done"}));
}

// One line each; a failed context also has the context thread's reason before the fixed line.
TEST(RunApplication, EndsFatalFailuresWithTheirLinesAndCode101) {
  // Exactly one of line and prefix is set in each case. The steps are the whole expected log, so
  // they also prove that nothing ran after the failure.
  struct Case {
    const char* name;
    std::function<void(Launch&, LaunchParts&)> arrange;
    const char* line;  // exact stderr text, or nullptr when checked by prefix
    const char* prefix;
    std::vector<std::string> steps;
  };
  // The steps show how far start-up came. Without a key the log ends at "context", without an
  // engine at "engine", so the key is made first. Once the loop runs, a failure no longer ends the
  // log at once: the engine is told to quit with 101, and "ready done" still follows.
  const Case cases[] = {
      {"context fails",
       [](Launch& l, LaunchParts& p) {
         // A replaced callback has to write its own log entry, since the one from parts() that did
         // so is gone.
         p.buildState = [&l]() -> Result<std::shared_ptr<const AppState>> {
           l.log->push_back("context");
           return fail("version must have the form major.minor.patch: x");
         };
       },
       "error while building the application context: version must have the form major.minor.patch: x\n"
       "the generated application context failed during its creation\n",
       nullptr,
       {"opener", "context"}},
      {"context throws",
       [](Launch& l, LaunchParts& p) {
         p.buildState = [&l]() -> Result<std::shared_ptr<const AppState>> {
           l.log->push_back("context");
           // An exception that left a thread's start function would end the whole process, so
           // finding "boom" in the diagnostics shows that it is turned into an ordinary failure.
           throw std::runtime_error("boom");
         };
       },
       "error while building the application context: boom\n"
       "the generated application context failed during its creation\n",
       nullptr,
       {"opener", "context"}},
      {"context is empty",
       [](Launch& l, LaunchParts& p) {
         p.buildState = [&l]() -> Result<std::shared_ptr<const AppState>> {
           l.log->push_back("context");
           // The Result is a success but holds a null pointer, which must count as a failed
           // context too.
           return std::shared_ptr<const AppState>();
         };
       },
       "error while building the application context: no context was made\n"
       "the generated application context failed during its creation\n",
       nullptr,
       {"opener", "context"}},
      {"no context thread",
       [](Launch&, LaunchParts& p) { p.contextStack = std::size_t{1} << 62; },
       nullptr,
       "unable to create thread with 8MiB stack: ",
       {"opener"}},
      {"no opener",
       [](Launch&, LaunchParts& p) { p.makeOpener = [] { return std::shared_ptr<SystemOpener>(); }; },
       "valid plugin: the opener has no system side\n",
       nullptr,
       {}},
      {"window refused",
       [](Launch& l, LaunchParts&) { l.configure = [](FakeEngine& e) { e.openError = "failed to create window"; }; },
       "Failed to setup app: failed to create window\n",
       nullptr,
       {"opener", "context", "engine", "run", "open main", "quit 101", "ready done"}},
      {"bad label",
       [](Launch& l, LaunchParts&) { l.state->config.windows[0].label = "main window"; },
       "Failed to setup app: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.\n",
       nullptr,
       {"opener", "context", "engine", "run", "quit 101", "ready done"}},
      {"duplicate label",
       [](Launch& l, LaunchParts&) { l.state->config.windows.push_back(l.state->config.windows[0]); },
       "Failed to setup app: a window with label `main` already exists\n",
       nullptr,
       {"opener", "context", "engine", "run", "open main", "quit 101", "ready done"}},
      {"no engine",
       [](Launch& l, LaunchParts& p) {
         p.makeEngine = [&l]() -> Result<std::unique_ptr<Engine>> {
           l.log->push_back("engine");
           return fail("cannot open display");
         };
       },
       "error while running application: cannot open display\n",
       nullptr,
       {"opener", "context", "engine"}},
      {"no key",
       [](Launch&, LaunchParts& p) { p.makeKey = [] { return Result<std::string>(fail("random source closed")); }; },
       "error while running application: random source closed\n",
       nullptr,
       {"opener", "context"}},
  };
  for (const auto& c : cases) {
    Launch launch;
    // The parts are made before arrange so that a case can replace single callbacks, or change the
    // fixture that the remaining ones read.
    LaunchParts parts = launch.parts();
    c.arrange(launch, parts);
    const int code = runApplication(std::move(parts), launch.diagnostics);
    EXPECT_EQ(code, fatalExitCode) << c.name;
    const std::string text = launch.diagnostics.str();
    if (c.line != nullptr) {
      EXPECT_EQ(text, c.line) << c.name;
    } else {
      // Reached by the case that asks for a stack of 2^62 bytes, which no process can map. The
      // reason behind the prefix is not compared word for word.
      EXPECT_TRUE(text.starts_with(c.prefix)) << c.name << ": " << text;
      // The prefix and a newline alone are exactly one character longer than the prefix, so more
      // than that means at least one character of reason.
      EXPECT_GT(text.size(), std::string(c.prefix).size() + 1) << c.name << " names no reason";
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.name;
      EXPECT_TRUE(text.ends_with("\n")) << c.name;
    }
    EXPECT_EQ(*launch.log, c.steps) << c.name;
  }
}

TEST(FixedRuntimeDir, SetsTheVariableOnlyWhenARuntimeFolderIsConfigured) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::filesystem::path> exeDir;
    const char* expected;
  };
#ifdef _WIN32
  const std::filesystem::path exeDir = L"C:\\Program Files\\T\u1000\u103b";
  const Case cases[] = {
      {std::nullopt, exeDir, "/preset"},
      {std::string("runtime"), std::nullopt, "/preset"},
      {std::string("runtime"), exeDir, "C:\\Program Files\\T\u1000\u103b\\runtime"},
      // The variable keeps every character: the folder's name is not in any narrow code page.
      {std::string("\u1000\u103b\u1014\u103a"), exeDir, "C:\\Program Files\\T\u1000\u103b\\\u1000\u103b\u1014\u103a"},
  };
#else
  const std::filesystem::path exeDir = "/opt/t";
  // Without a setting or without a known executable folder the preset stays. Otherwise the setting
  // is joined to that folder: "/opt/t" and "runtime" give "/opt/t/runtime".
  const Case cases[] = {
      {std::nullopt, exeDir, "/preset"},
      {std::string("runtime"), std::nullopt, "/preset"},
      {std::string("runtime"), exeDir, "/opt/t/runtime"},
      {std::string("\u1000\u103b\u1014\u103a"), exeDir, "/opt/t/\u1000\u103b\u1014\u103a"},
  };
#endif
  for (const auto& c : cases) {
    // The environment belongs to the whole process, so the preset is written again for each case;
    // otherwise the value from the case before would remain.
    testing::setEnvironment(fixedRuntimeVariable, "/preset");
    ASSERT_TRUE(applyFixedRuntimeDir(c.setting, c.exeDir).ok());
    EXPECT_EQ(testing::environmentValue(fixedRuntimeVariable), std::optional<std::string>(c.expected));
  }

  // A normal start with no runtime folder configured leaves a preset value alone.
  testing::setEnvironment(fixedRuntimeVariable, "/preset");
  Launch launch;
  EXPECT_EQ(runApplication(launch.parts(), launch.diagnostics), 0);
  EXPECT_EQ(testing::environmentValue(fixedRuntimeVariable), std::optional<std::string>("/preset"));
  // The second start checks that an absent variable stays absent, rather than being set to an
  // empty text.
  testing::unsetEnvironment(fixedRuntimeVariable);
  Launch unset;
  EXPECT_EQ(runApplication(unset.parts(), unset.diagnostics), 0);
  EXPECT_EQ(testing::environmentValue(fixedRuntimeVariable), std::nullopt);
}

TEST(CurrentExecutableDir, IsTheFolderOfTheRunningTest) {
  const auto dir = currentExecutableDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  // Ties the folder to this very program: the test binary must be built under this name, with the
  // platform's suffix, for the check to hold.
  EXPECT_TRUE(std::filesystem::exists(*dir / (std::string("host_launch_test") + testing::executableSuffix)));
}

}  // namespace
}  // namespace tolvara::host
