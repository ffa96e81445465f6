/*
 * Checks the version parser, the default window settings, and the application context and state
 * made from the compiled-in configuration. The two version tests run tables of texts through
 * parseSemVer, one expecting values and the other error texts. The context tests compare what
 * buildAppContext gives with literal values, with a second build and with the icon file on disk.
 * The last test moves a context into appStateFrom and asks the resulting state for a page, so the
 * bundle is reached through a request. A Result is asserted to be ok before its value is read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/app_context.hpp"
#include "app/launch_app.hpp"

namespace tolvara {
namespace {

TEST(ParseSemVer, ReadsVersionsAsSemVer2Defines) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  // The expected fields are major, minor, patch, the pre-release identifiers and the build
  // identifiers, with dotted lists split: "1.0.0-alpha.1" gives {"alpha", "1"} and no build part.
  // The last case is 2^64 - 1, the largest number an unsigned 64-bit field holds; the rejecting
  // table below has the next number up.
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, {}, {}}},
      {"1.2.3", {1, 2, 3, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    const auto version = parseSemVer(c.text);
    ASSERT_TRUE(version.ok()) << c.text << ": " << version.error();
    EXPECT_EQ(version.value(), c.expected) << c.text;
    // The text must come back exactly as it was given, so parsing may not lose anything:
    // "1.0.0+001" has to keep its zeros.
    EXPECT_EQ(version.value().text(), c.text);
  }
}

TEST(ParseSemVer, RejectsTextThatIsNotAVersionWithAReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "version must have the form major.minor.patch: "},
      {"1", "version must have the form major.minor.patch: 1"},
      {"1.2", "version must have the form major.minor.patch: 1.2"},
      {"1.2.3.4", "version must have the form major.minor.patch: 1.2.3.4"},
      {"01.1.1", "version's major number has a leading zero: 01"},
      {"1.01.1", "version's minor number has a leading zero: 01"},
      {"1.1.a", "version's patch number has a non-digit: a"},
      {"v1.2.3", "version's major number has a non-digit: v1"},
      {" 1.2.3", "version's major number has a non-digit:  1"},
      {"1..3", "version has an empty minor number"},
      {"18446744073709551616.0.0", "version's major number is too large: 18446744073709551616"},
      {"1.2.3-", "version has an empty pre-release identifier"},
      {"1.2.3-alpha..1", "version has an empty pre-release identifier"},
      {"1.2.3-01", "version's pre-release identifier has a leading zero: 01"},
      {"1.2.3-al_pha", "version's pre-release identifier has an invalid character: al_pha"},
      {"1.2.3+", "version has an empty build metadata identifier"},
      {"1.2.3+a+b", "version's build metadata identifier has an invalid character: a+b"},
  };
  for (const auto& c : cases) {
    const auto version = parseSemVer(c.text);
    ASSERT_FALSE(version.ok()) << c.text;
    // The whole message is compared, including the offending piece of input. The failing-context
    // test expects the same wording for "0.1", so a change to the form message has to be made
    // there too.
    EXPECT_EQ(version.error(), c.error) << c.text;
  }
}

TEST(WindowSettings, DefaultsAreTheValuesOfAWindowThatSaysNothing) {
  // No initializer is given, so every value checked here comes from the type's own defaults.
  const WindowSettings d;
  EXPECT_EQ(d.label, "main");
  EXPECT_TRUE(d.create);
  EXPECT_EQ(d.url, (WindowUrl{WindowUrl::Kind::appPath, "index.html"}));
  EXPECT_EQ(d.width, 800.0);
  EXPECT_EQ(d.height, 600.0);
  // A single set field makes the whole expression true. The failure output shows the expression
  // but not which field caused it.
  EXPECT_FALSE(d.minWidth || d.minHeight || d.maxWidth || d.maxHeight || d.x || d.y || d.preventOverflow);
  EXPECT_TRUE(d.dragDropEnabled && d.resizable && d.maximizable && d.minimizable && d.closable && d.focus &&
              d.focusable && d.visible && d.decorations && d.shadow && d.generalAutofillEnabled);
  EXPECT_FALSE(d.center || d.fullscreen || d.transparent || d.maximized || d.alwaysOnBottom || d.alwaysOnTop ||
               d.visibleOnAllWorkspaces || d.contentProtected || d.skipTaskbar || d.incognito || d.zoomHotkeysEnabled ||
               d.browserExtensionsEnabled || d.useHttpsScheme || d.javascriptDisabled);
  EXPECT_FALSE(d.userAgent || d.windowClassname || d.theme || d.additionalBrowserArgs || d.parent || d.proxyUrl ||
               d.devtools || d.backgroundColor || d.backgroundThrottling || d.dataDirectory);
  EXPECT_EQ(d.title, defaultWindowTitle);
}

TEST(BuildAppContext, HoldsTheProgramsConfiguration) {
  const auto built = buildAppContext();
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext& context = built.value();
  const AppConfig& config = context.appConfig;
  EXPECT_EQ(config.displayName, "Tolvara Dictionary");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.appId, "com.tvrlab.dictionary");
  EXPECT_EQ(config.trustPattern, "brownfield");
  EXPECT_FALSE(config.contentSecurityPolicy || config.devContentSecurityPolicy || config.responseHeaders ||
               config.fixedRuntimeDir);
  // The URL is dereferenced on the next line, so a missing one must end the test here.
  ASSERT_TRUE(config.devServerUrl.has_value());
  EXPECT_EQ(config.devServerUrl->text(), "http://localhost:3000/");
  EXPECT_EQ(config.pageSourceDir, "../out");
  EXPECT_EQ(config.iconFiles, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(config.pluginSettings.empty());

  // The one window differs from the defaults in exactly these fields.
  ASSERT_EQ(config.windows.size(), 1u);
  // Starting from the defaults and comparing the whole struct also catches a field that was
  // changed by accident. A changed default moves both sides alike and passes here; the
  // WindowSettings test above is what notices it.
  WindowSettings expected;
  expected.title = "Tolvara Dictionary";
  expected.width = 1100.0;
  expected.height = 720.0;
  expected.minWidth = 800.0;
  expected.minHeight = 500.0;
  EXPECT_EQ(config.windows[0], expected);

  EXPECT_EQ(context.productInfo.name, config.displayName);
  // This is the parsed form of the version text "0.1.0" checked above, so the two have to change
  // together.
  EXPECT_EQ(context.productInfo.version, (SemVer{0, 1, 0, {}, {}}));
  EXPECT_EQ(context.productInfo.authors, "you");
  EXPECT_EQ(context.productInfo.packageName, "tvrlab");
  EXPECT_FALSE(context.productInfo.description.empty());

  // The table is compared with a newly built one, so this test needs no edit when permissions
  // change.
  EXPECT_EQ(context.permissionTable, host::buildPermissionTable());
  EXPECT_NE(context.assetBundle.find("/index.html"), nullptr);
}

TEST(BuildAppContext, IsTheSameOnEveryRunAndRefersToReadOnlyData) {
  const auto first = buildAppContext();
  const auto second = buildAppContext();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().appConfig, second.value().appConfig);
  EXPECT_EQ(first.value().productInfo, second.value().productInfo);
  EXPECT_EQ(first.value().permissionTable, second.value().permissionTable);
  // The icon and the bundle are views of the same bytes each time, not copies.
  EXPECT_EQ(first.value().windowIcon.rgba.data(), second.value().windowIcon.rgba.data());
  EXPECT_EQ(first.value().assetBundle.slots.data(), second.value().assetBundle.slots.data());

  const IconImage& icon = first.value().windowIcon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of 4 bytes make 4096. The fixture is compared byte for byte with the pixels, so
  // it must hold raw RGBA with no header.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::ifstream file(TOLVARA_WINDOW_ICON_FILE, std::ios::binary);
  // Without this stop a missing file would read as an empty vector and show up as a pixel mismatch
  // instead.
  ASSERT_TRUE(file) << TOLVARA_WINDOW_ICON_FILE;
  const std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), pixels);
}

TEST(AppStateFrom, ServesThePageFromTheContextsBundle) {
  auto built = buildAppContext();
  ASSERT_TRUE(built.ok()) << built.error();
  // The context is moved into the state, so `built` must not be read after this line.
  const auto state = appStateFrom(std::move(built.value()));
  EXPECT_EQ(state->config.appId, "com.tvrlab.dictionary");
  EXPECT_EQ(state->windowIcon.rgba.size(), 4096u);
  const HttpResponse page = state->serveAsset("tolvara://localhost",
                                              HttpRequest{"tolvara://localhost/index.html", "GET", {}, {}});
  EXPECT_EQ(page.status, 200);
  // The body is a sequence of bytes; as a string it can be searched for the opening html tag.
  const std::string body(page.body.begin(), page.body.end());
  EXPECT_NE(body.find("<html"), std::string::npos);
  // Stays false when no content-type header is present. Comparing the start of the value lets a
  // parameter follow, as in "text/html; charset=utf-8".
  bool typed = false;
  for (const auto& [name, value] : page.headers) {
    if (name == "content-type") typed = value.starts_with("text/html");
  }
  EXPECT_TRUE(typed);
}

}  // namespace
}  // namespace tolvara
