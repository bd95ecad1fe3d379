// Overrides of where provider plug-ins are downloaded from.
//
// The overrides come from a text setting fixed when the program is built (the CMake cache
// variable KESTRO_PLUGIN_DOWNLOAD_URL_OVERRIDES, empty by default):
// "regexp1=URL1,regexp2=URL2". A plug-in whose name matches an override's expression is
// downloaded from that override's address.
//
// Example:
//   for (const auto& o : workspace::PluginDownloadURLOverrides()) {
//     if (RE2::PartialMatch(name, *o.reg)) return o.url;
//   }
#ifndef KESTRO_COMMON_WORKSPACE_PLUGIN_DOWNLOAD_OVERRIDES_H_
#define KESTRO_COMMON_WORKSPACE_PLUGIN_DOWNLOAD_OVERRIDES_H_

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/result.h"
#include "kestro_workspace_export.h"

namespace kestro::workspace {

// One override: plug-ins matching `reg` download from `url`.
struct pluginDownloadURLOverride {
  // The expression a plug-in's name is matched against.
  std::shared_ptr<const RE2> reg;
  // The URL to download a matching plug-in from.
  std::string url;
};

// The setting the program was built with.
KESTRO_WORKSPACE_EXPORT extern const std::string_view kPluginDownloadURLOverridesSetting;

// Parses a setting: items separated by ","; each item is expression=address, split at its first
// "=" (so an address may hold "=", an expression may not), both sides non-empty. An empty setting
// gives no overrides. A malformed item fails with
// "expected format to be \"regexp1=URL1,regexp2=URL2\"; got %q" (the whole setting), an
// expression that does not compile with RE2's message.
[[nodiscard]] KESTRO_WORKSPACE_EXPORT Result<std::vector<pluginDownloadURLOverride>>
parsePluginDownloadURLOverrides(std::string_view overrides);

// `parsePluginDownloadURLOverrides(setting)` as start-up reports it: a failure becomes
// "error parsing `pluginDownloadURLOverrides`: %w".
[[nodiscard]] KESTRO_WORKSPACE_EXPORT Result<std::vector<pluginDownloadURLOverride>>
loadPluginDownloadURLOverrides(std::string_view setting);

// The process-wide overrides, parsed once from kPluginDownloadURLOverridesSetting.
// REQUIRES: workspace::Initialize() succeeded (a bad setting is a contract failure here).
[[nodiscard]] KESTRO_WORKSPACE_EXPORT const std::vector<pluginDownloadURLOverride>&
PluginDownloadURLOverrides();

namespace internal {
// The result of parsing the build-time setting, computed on first use.
KESTRO_WORKSPACE_EXPORT const Result<std::vector<pluginDownloadURLOverride>>&
pluginDownloadURLOverridesResult();
}  // namespace internal

}  // namespace kestro::workspace

#endif  // KESTRO_COMMON_WORKSPACE_PLUGIN_DOWNLOAD_OVERRIDES_H_
