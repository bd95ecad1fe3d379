/*
 * Turns the build-time override setting into a list of compiled expressions and addresses. The
 * parser does the work, the loader adds the start-up wording to its error, and a function-local
 * static keeps the outcome, good or bad, for the whole process. PluginDownloadURLOverrides reads
 * that outcome and insists that it succeeded.
 */
#include "common/workspace/plugin_download_overrides.h"

#include "common/util/contract/contract.h"
// Generated from the CMake cache variable KESTRO_PLUGIN_DOWNLOAD_URL_OVERRIDES: defines
// KESTRO_PLUGIN_DOWNLOAD_URL_OVERRIDES as a string literal.
#include "plugin_download_overrides_setting.inc"

namespace kestro::workspace {

const std::string_view kPluginDownloadURLOverridesSetting = KESTRO_PLUGIN_DOWNLOAD_URL_OVERRIDES;

Result<std::vector<pluginDownloadURLOverride>> parsePluginDownloadURLOverrides(
    std::string_view overrides) {
  std::vector<pluginDownloadURLOverride> result;
  if (overrides.empty()) return result;
  size_t start = 0;
  for (;;) {
    const size_t comma = overrides.find(',', start);
    // With no further comma, npos as the length takes the rest of the text.
    const std::string_view item =
        overrides.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const size_t eq = item.find('=');
    // The tests reject a missing "=", an empty expression and an empty address. A trailing comma,
    // as in "a=b,", leaves an empty last item and fails too.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) {
      return Errorf("expected format to be \"regexp1=URL1,regexp2=URL2\"; got %q", overrides);
    }
    RE2::Options options;
    // RE2 would otherwise log a bad expression as well as report it through the returned error.
    options.set_log_errors(false);
    auto reg = std::make_shared<const RE2>(item.substr(0, eq), options);
    if (!reg->ok()) return NewError(reg->error());
    result.push_back(pluginDownloadURLOverride{std::move(reg), std::string(item.substr(eq + 1))});
    if (comma == std::string_view::npos) return result;
    start = comma + 1;
  }
}

Result<std::vector<pluginDownloadURLOverride>> loadPluginDownloadURLOverrides(
    std::string_view setting) {
  Result<std::vector<pluginDownloadURLOverride>> parsed = parsePluginDownloadURLOverrides(setting);
  if (!parsed.ok()) return Errorf("error parsing `pluginDownloadURLOverrides`: %w", parsed.error());
  return parsed;
}

namespace internal {
const Result<std::vector<pluginDownloadURLOverride>>& pluginDownloadURLOverridesResult() {
  // Initialised once, even with concurrent first callers; a failure is kept and not retried.
  static const Result<std::vector<pluginDownloadURLOverride>> result =
      loadPluginDownloadURLOverrides(kPluginDownloadURLOverridesSetting);
  return result;
}
}  // namespace internal

const std::vector<pluginDownloadURLOverride>& PluginDownloadURLOverrides() {
  const auto& result = internal::pluginDownloadURLOverridesResult();
  // Must precede the dereference, as a failed result holds no list.
  util::contract::Requiref(result.ok(), "PluginDownloadURLOverrides", "start-up failed: %v",
                           result.error());
  return *result;
}

}  // namespace kestro::workspace
