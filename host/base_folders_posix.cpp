/*
 * Finds the base folders on POSIX systems from environment variables alone, read through the
 * caller's reader; it does not check that a folder exists.
 */
#include "host/base_folders.hpp"

namespace tolvara::host {

std::optional<std::string> systemBaseFolder(BaseFolder folder, const EnvironmentReader& environment) {
  const auto home = environment("HOME");
  // A relative XDG value is ignored, as the base-directory rules say.
  const auto xdg = [&](const char* variable, const char* fallback) -> std::optional<std::string> {
    if (auto value = environment(variable); value && value->starts_with('/')) return value;
    // The XDG folders need HOME only here: XDG_CACHE_HOME=/c is enough by itself, while
    // HOME=/home/u alone gives /home/u/.cache.
    if (!home) return std::nullopt;
    return *home + "/" + fallback;
  };
  switch (folder) {
    case BaseFolder::home: return home;
    case BaseFolder::data:
    case BaseFolder::localData: return xdg("XDG_DATA_HOME", ".local/share");
    case BaseFolder::config: return xdg("XDG_CONFIG_HOME", ".config");
    case BaseFolder::cache: return xdg("XDG_CACHE_HOME", ".cache");
    case BaseFolder::temp: return environment("TMPDIR").value_or("/tmp");
  }
  return std::nullopt;
}

bool isPathSeparator(char c) { return c == '/'; }

}  // namespace tolvara::host
