/*
 * Settings and the path cache are each built on first call and never destroyed, so references stay
 * usable during program exit.
 */
#include "common/workspace/plugins.h"

#include <cstdlib>

namespace kestro::workspace {

// Any non-empty text enables it, even "0" or "false"; null and "" do not.
bool legacyPluginSearchEnabled(const char* value) { return value != nullptr && *value != '\0'; }

const PluginSettings& Plugins() {
  static const PluginSettings* const settings = [] {
    auto* s = new PluginSettings();
    s->enableLegacyPluginBehavior =
        legacyPluginSearchEnabled(std::getenv("KESTRO_ENABLE_LEGACY_PLUGIN_SEARCH"));
    return s;
  }();
  return *settings;
}

std::optional<std::string> PluginCache::Lookup(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Copied while the lock is held, so a later Store cannot change the caller's path.
  return it->second;
}

void PluginCache::Store(std::string key, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.insert_or_assign(std::move(key), std::move(path));
}

PluginCache& pluginCache() {
  static PluginCache* const cache = new PluginCache();
  return *cache;
}

}  // namespace kestro::workspace
