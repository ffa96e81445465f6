#pragma once
// The compiled-in configuration records: what the program is and how its window looks.
// Plain data below the core: the host reads them, the app fills them, and AppContext
// (app/app_context.hpp) puts them together with the large read-only tables.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.hpp"

namespace tolvara {

// The page a window loads: a path inside the asset bundle, or an absolute URL.
struct WindowUrl {
  enum class Kind { appPath, external };
  Kind kind = Kind::appPath;
  std::string value = "index.html";
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

// A margin kept free when the window is held inside the screen.
struct OverflowMargin {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};

// Either "keep inside the screen" as a flag, or with a margin.
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class Theme { light, dark };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { systemDefault, fluentOverlay };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalPosition {
  double x = 0.0, y = 0.0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Default window title when none is given.
inline constexpr const char* defaultWindowTitle = "Tolvara";

// One window's settings. Sizes and positions are logical pixels. Member defaults are the
// values that apply when a field is not given.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url{};
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = defaultWindowTitle;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  std::optional<std::string> dataDirectory;
  bool generalAutofillEnabled = true;

  // Settings of other systems and features; kept at their defaults, they change nothing here.
  TitleBarStyle titleBarStyle = TitleBarStyle::visible;
  std::optional<LogicalPosition> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::vector<std::string>> windowEffects;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::systemDefault;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;

  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// The application's configuration.
struct AppConfig {
  std::string displayName;
  std::string version;
  std::string appId;
  std::vector<WindowSettings> windows;
  std::optional<std::string> contentSecurityPolicy;
  std::optional<std::string> devContentSecurityPolicy;
  std::optional<std::map<std::string, std::string>> responseHeaders;
  std::string trustPattern;
  std::optional<std::string> fixedRuntimeDir;
  std::optional<Url> devServerUrl;
  std::optional<std::string> pageSourceDir;
  std::vector<std::string> iconFiles;
  std::map<std::string, nlohmann::json> pluginSettings;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// A semantic version as SemVer 2.0.0 defines it.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> preRelease;     // dot-separated identifiers
  std::vector<std::string> buildMetadata;  // dot-separated identifiers

  // "major.minor.patch[-pre][+build]"
  [[nodiscard]] std::string text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < preRelease.size(); ++i) out += (i == 0 ? "-" : ".") + preRelease[i];
    for (std::size_t i = 0; i < buildMetadata.size(); ++i) out += (i == 0 ? "+" : ".") + buildMetadata[i];
    return out;
  }
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses a SemVer 2.0.0 text; the error names the fault and its position. Never throws.
[[nodiscard]] Result<SemVer> parseSemVer(std::string_view text);

// What the product reports about itself: name, version and package data.
struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string packageName;

  friend bool operator==(const ProductInfo&, const ProductInfo&) = default;
};

// Straight-alpha RGBA pixels, rows top to bottom; `rgba` refers to data that outlives the image.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace tolvara
