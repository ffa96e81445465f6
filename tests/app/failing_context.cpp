// A test build of the context that fails the way a bad compiled-in value would.
#include "app/app_context.hpp"

namespace tolvara {

Result<AppContext> buildAppContext() {
  auto version = parseSemVer("0.1");
  if (!version) return fail("product version: " + version.error());
  return fail("unreachable: the version above does not parse");
}

}  // namespace tolvara
