// The application state from the context; apart from launchApp so that tests can make it without
// the platform's engine.
#include "app/launch_app.hpp"
#include "assets/protocol.hpp"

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

}  // namespace tolvara
