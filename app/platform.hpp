#pragma once
// The platform's engine and link opener; one definition per platform, chosen by the build.

#include <memory>

#include "host/engine.hpp"
#include "host/result.hpp"

namespace tolvara {

host::Result<std::unique_ptr<host::Engine>> makePlatformEngine();
std::shared_ptr<host::SystemOpener> makePlatformOpener();

}  // namespace tolvara
