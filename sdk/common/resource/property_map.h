// PropertyMap: the object kind of the property model, an unordered map from PropertyKey to
// PropertyValue. Whatever needs a deterministic order goes through StableKeys.
//
// Example:
//   PropertyMap inputs;
//   inputs["bucket"] = NewStringProperty("logs");
//   inputs["__internal"] = NewBoolProperty(true);
//   inputs.StableKeys();  // {"__internal", "bucket"}
#ifndef KESTRO_COMMON_RESOURCE_PROPERTY_MAP_H_
#define KESTRO_COMMON_RESOURCE_PROPERTY_MAP_H_

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/resource/property_value.h"
#include "common/types/value.h"
#include "kestro_properties_export.h"

namespace kestro::resource {

// Whether `key` is internal: it begins with "__". The wire encoding can be told to drop such keys.
KESTRO_PROPERTIES_EXPORT bool IsInternalPropertyKey(std::string_view key);

// The object kind of the property model: values by key, in no order (StableKeys gives one).
class KESTRO_PROPERTIES_EXPORT PropertyMap : public std::unordered_map<PropertyKey, PropertyValue> {
 public:
  // Constructs as std::unordered_map does.
  using unordered_map::unordered_map;

  // Every key, sorted ascending byte by byte.
  [[nodiscard]] std::vector<PropertyKey> StableKeys() const;
  // Whether `key` is present and its value's HasValue is true.
  bool HasValue(const PropertyKey& key) const;
  // Whether any value contains unknowns / secrets.
  bool ContainsUnknowns() const;
  bool ContainsSecrets() const;
  // A new map holding the same (shared) values.
  [[nodiscard]] PropertyMap Copy() const { return *this; }

  // This as a plain string-keyed map: keys in StableKeys order, each replaced by `key_hook` when
  // it answers so, each value converted by PropertyValue::MapRepl with the same hooks. Either
  // hook may be empty.
  [[nodiscard]] std::map<std::string, Any> MapRepl(const KeyReplacer& key_hook,
                                                   const PlainValueReplacer& value_hook) const;
  // MapRepl without hooks.
  [[nodiscard]] std::map<std::string, Any> Mappable() const { return MapRepl(nullptr, nullptr); }
};

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_PROPERTY_MAP_H_
