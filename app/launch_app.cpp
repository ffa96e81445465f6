#include "app/launch_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "assets/protocol.hpp"
#include "host/ipc.hpp"
#include "host/launch.hpp"
#include "host/webkitgtk/webkitgtk_engine.hpp"

namespace tolvara {

std::shared_ptr<const host::AppState> appStateFrom(AppContext context) {
  auto state = std::make_shared<host::AppState>();
  state->config = std::move(context.appConfig);
  state->productInfo = std::move(context.productInfo);
  state->windowIcon = context.windowIcon;
  state->permissionTable = std::move(context.permissionTable);
  state->serveAsset = [bundle = context.assetBundle](const host::SchemeRequest& request, std::string_view pageOrigin) {
    AssetRequest asset;
    asset.url = request.url;
    asset.method = request.method;
    for (const auto& [name, value] : request.headers) asset.headers.push_back(HttpHeader{name, value});
    asset.body = request.body;
    AssetResponse answer = serveAssetRequest(bundle, pageOrigin, asset);
    host::SchemeResponse response;
    response.status = answer.status;
    response.reason = std::move(answer.reason);
    for (auto& header : sendableHeaders(answer.headers)) response.headers.emplace_back(header.name, header.value);
    response.body = std::move(answer.body);
    return response;
  };
  return state;
}

void launchApp() {
  host::LaunchParts parts;
  parts.makeOpener = [] { return std::shared_ptr<host::SystemOpener>(host::makeGioOpener()); };
  parts.buildState = []() -> host::Result<std::shared_ptr<const host::AppState>> {
    auto context = buildAppContext();
    if (!context) return host::fail(context.error());
    return appStateFrom(std::move(context.value()));
  };
  parts.makeEngine = []() -> host::Result<std::unique_ptr<host::Engine>> { return host::makeWebKitGtkEngine(); };
  parts.executableDir = host::currentExecutableDir;
  parts.makeKey = host::generateIpcKey;
  const int code = host::runApplication(std::move(parts), std::cerr);
  // The loop has ended: leave without tearing down what the main thread still holds.
  // Only the output streams: fflush(nullptr) would also wait for a reader blocked on stdin.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace tolvara
