#pragma once
// The page-side scripts, embedded at build time from host/scripts/*.js. Some hold placeholders
// ("__TOLVARA_...__") that startup_scripts.cpp fills with JSON literals at injection time.

#include <string_view>

namespace tolvara::host::scripts {

// One message-channel shim per engine; startup_scripts.cpp injects the engine's own.
extern const std::string_view ipcShimWebkit;
extern const std::string_view ipcShimWebview2;
extern const std::string_view bootstrap;
extern const std::string_view transport;
extern const std::string_view metadata;
extern const std::string_view mainScript;
extern const std::string_view link;
extern const std::string_view path;
extern const std::string_view event;
extern const std::string_view window;

}  // namespace tolvara::host::scripts
