/*
 * Answers questions about a property map and converts it to plain values, leaving nested content
 * to PropertyValue and taking keys in sorted order where the result could depend on it.
 */
#include "common/resource/property_map.h"

#include <algorithm>

namespace kestro::resource {

bool IsInternalPropertyKey(std::string_view key) { return key.starts_with("__"); }

std::vector<PropertyKey> PropertyMap::StableKeys() const {
  std::vector<PropertyKey> keys;
  keys.reserve(size());
  for (const auto& [k, v] : *this) keys.push_back(k);
  // std::string compares its chars as unsigned bytes (char_traits<char>::lt), so this is a
  // byte-wise order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool PropertyMap::HasValue(const PropertyKey& key) const {
  auto it = find(key);
  return it != end() && it->second.HasValue();
}

bool PropertyMap::ContainsUnknowns() const {
  return std::any_of(begin(), end(), [](const auto& kv) { return kv.second.ContainsUnknowns(); });
}

bool PropertyMap::ContainsSecrets() const {
  return std::any_of(begin(), end(), [](const auto& kv) { return kv.second.ContainsSecrets(); });
}

std::map<std::string, Any> PropertyMap::MapRepl(const KeyReplacer& key_hook,
                                                const PlainValueReplacer& value_hook) const {
  std::map<std::string, Any> out;
  // Sorted order makes collisions predictable: if key_hook turns both "a" and "b" into "x", the
  // entry from "b" overwrites the one from "a".
  for (const PropertyKey& key : StableKeys()) {
    // Without a key_hook, or when it returns nullopt, the key is kept.
    std::optional<std::string> replaced = key_hook ? key_hook(key) : std::nullopt;
    out.insert_or_assign(replaced ? std::move(*replaced) : key,
                         Any(at(key).MapRepl(key_hook, value_hook)));
  }
  return out;
}

}  // namespace kestro::resource
