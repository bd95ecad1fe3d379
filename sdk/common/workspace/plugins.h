// Plug-in discovery settings, fixed at start-up.
//
// Example:
//   const workspace::PluginSettings& s = workspace::Plugins();
//   std::string kind, name, version;
//   if (RE2::FullMatch(file, s.pluginRegexp, &kind, &name, &version)) ...
#ifndef KESTRO_COMMON_WORKSPACE_PLUGINS_H_
#define KESTRO_COMMON_WORKSPACE_PLUGINS_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/workspace/lazy_regexp.h"
#include "kestro_workspace_export.h"

namespace kestro::workspace {

// The file-name expression of an installed plug-in: kind, name and version as named groups.
inline constexpr std::string_view kPluginFileNamePattern =
    R"(^(?P<Kind>[a-z]+)-(?P<Name>[a-zA-Z0-9-]*[a-zA-Z0-9])-v(?P<Version>.*)$)";
// A plug-in directory still being installed ends in ".tmp<digits>".
inline constexpr std::string_view kInstallingPluginPattern = R"(\.tmp[0-9]+$)";

// How plug-ins are found (see Plugins).
struct PluginSettings {
  // Whether plug-ins are also looked for the legacy way: KESTRO_ENABLE_LEGACY_PLUGIN_SEARCH is
  // set to a non-empty value.
  bool enableLegacyPluginBehavior = false;
  // kPluginFileNamePattern, compiled.
  // Compiled on first use.
  LazyRE2 pluginRegexp{kPluginFileNamePattern};
  LazyRE2 installingPluginRegexp{kInstallingPluginPattern};
};

// Whether a value of KESTRO_ENABLE_LEGACY_PLUGIN_SEARCH (null when unset) enables the legacy
// search.
[[nodiscard]] KESTRO_WORKSPACE_EXPORT bool legacyPluginSearchEnabled(const char* value);

// The process-wide settings, read from the environment the first time they are asked for
// (start-up asks).
[[nodiscard]] KESTRO_WORKSPACE_EXPORT const PluginSettings& Plugins();

// A process-wide cache of plug-in lookups: a plug-in's key to the path found for it. It starts
// empty. Safe to use from any thread.
class KESTRO_WORKSPACE_EXPORT PluginCache {
 public:
  // The path stored for `key`, or nothing.
  [[nodiscard]] std::optional<std::string> Lookup(std::string_view key) const;
  // Stores `path` for `key`, replacing what was stored.
  void Store(std::string key, std::string path);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;  // guarded by mu_
};

// The process-wide cache.
[[nodiscard]] KESTRO_WORKSPACE_EXPORT PluginCache& pluginCache();

}  // namespace kestro::workspace

#endif  // KESTRO_COMMON_WORKSPACE_PLUGINS_H_
