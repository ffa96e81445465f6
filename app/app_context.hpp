#pragma once
// AppContext: the compiled-in configuration with the two large tables that travel with the program.

#include "assets/bundle.hpp"
#include "base/result.hpp"
#include "config/config.hpp"
#include "host/permissions.hpp"

namespace tolvara {

// Built once at start-up, read-only afterwards; the bundle and the icon pixels are views of the
// executable's read-only data.
struct AppContext {
  AppConfig appConfig;
  ProductInfo productInfo;
  IconImage windowIcon;
  AssetBundle assetBundle;
  host::PermissionTable permissionTable;
};

// The window icon's pixels as they lie in the executable: 32 x 32 straight-alpha RGBA.
[[nodiscard]] IconImage windowIconImage();

// Assembles the context from the compiled-in values. Reads no file, environment or argument; the
// error names the value that failed to parse.
[[nodiscard]] Result<AppContext> buildAppContext();

}  // namespace tolvara
