// The application state from the context; apart from launchApp so that tests can make it without
// the platform's engine.
#include "app/launch_app.hpp"

#include <functional>

#include "assets/protocol.hpp"

namespace tolvara {

std::shared_ptr<const host::AppState> appStateFrom(AppContext context) {
  auto state = std::make_shared<host::AppState>();
  state->config = std::move(context.appConfig);
  state->productInfo = std::move(context.productInfo);
  state->windowIcon = context.windowIcon;
  state->permissionTable = std::move(context.permissionTable);
  // The protocol itself, bound to the bundle: engines and core speak its message type.
  state->serveAsset = std::bind_front(&serveAssetRequest, context.assetBundle);
  return state;
}

}  // namespace tolvara
