/*
 * Fills the configuration, the product details and the permission table from literals, then moves
 * them into one AppContext beside the icon view and the page bundle. Two of the strings have to
 * parse, the development address and the version; if either is refused, the build stops there and
 * the error says which one.
 */
#include "app/app_context.hpp"
#include "tolvara_page_bundle.hpp"

namespace tolvara {

Result<AppContext> buildAppContext() {
  AppConfig config;
  config.displayName = "Tolvara Dictionary";
  config.version = "0.1.0";
  config.appId = "com.tvrlab.dictionary";

  WindowSettings window;
  window.label = "main";
  window.title = "Tolvara Dictionary";
  window.url = WindowUrl{WindowUrl::Kind::appPath, "index.html"};
  window.width = 1100.0;
  window.height = 720.0;
  window.minWidth = 800.0;
  window.minHeight = 500.0;
  config.windows = {std::move(window)};

  auto devServer = parseUrl("http://localhost:3000/");
  if (!devServer) return fail("development server address: " + devServer.error());
  config.devServerUrl = std::move(devServer.value());
  config.pageSourceDir = "../out";
  config.iconFiles = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  config.trustPattern = "brownfield";

  ProductInfo product;
  // Name and version are read back from config, so this block has to run before config is moved
  // from in the return.
  product.name = config.displayName;
  auto version = parseSemVer(config.version);
  if (!version) return fail("product version: " + version.error());
  product.version = std::move(version.value());
  product.authors = "you";
  product.description = "A Karen, English and Burmese dictionary";
  product.packageName = "tvrlab";

  host::PermissionTable permissions = host::buildPermissionTable();
  const IconImage icon = windowIconImage();
  return AppContext{std::move(config), std::move(product), icon, pageBundle(), std::move(permissions)};
}

}  // namespace tolvara
