// Conversion of plain host values into property values.
//
// A plain value is a `Value` (the empty Value is absent) of: bool; the 32- and 64-bit signed and
// unsigned integers and both float widths (each becomes a number); strings and named string
// types; lists and fixed arrays; string-keyed maps; optionals and any-holders (followed; empty
// ones are null); records (through the record mapper, by their field tags); shared pointers to
// an Asset or Archive (see plain_types.h); and the property model's own Computed, Output,
// ResourceReference and std::shared_ptr<const Secret>, taken as their kinds unchanged.
//
// Example:
//   PropertyValue v = NewPropertyValue(Value::Of(std::vector<Any>{Any(1), Any(std::string("x"))}));
//   // v.String() == "{[{1} {x}]}"
#ifndef KESTRO_COMMON_RESOURCE_NEW_PROPERTY_H_
#define KESTRO_COMMON_RESOURCE_NEW_PROPERTY_H_

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/resource/property_map.h"
#include "common/resource/property_value.h"
#include "common/types/value.h"
#include "kestro_properties_export.h"

namespace kestro::resource {

// The value hook of the conversions from plain values: the property value that replaces the
// plain value `v` (an invalid ValueRef for an absent value), or nothing to convert `v` as usual.
// It is asked first, at every level. It must not change what `v` refers to.
using PropertyValueReplacer = std::function<std::optional<PropertyValue>(ValueRef v)>;

// The property value of the plain value `v`, with the hooks (either may be empty): `value_hook`
// is asked first at every level, `key_hook` replaces map keys (record keys included).
// REQUIRES: `v` is a plain value as described above; anything else (8- and 16-bit integers,
// named bool and number types, functions, opaque types) is the contract failure
// "Unrecognized value type: type=%v kind=%v"; a record must map without failures ("Struct of
// properties failed to map correctly: %v").
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyValue NewPropertyValueRepl(
    ValueRef v, const KeyReplacer& key_hook, const PropertyValueReplacer& value_hook);
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyValue NewPropertyValueRepl(
    const Value& v, const KeyReplacer& key_hook, const PropertyValueReplacer& value_hook);
// The same without hooks.
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyValue NewPropertyValue(const Value& v);

// Each entry of `m` under its key (replaced by `key_hook` when it answers so), its value
// converted by NewPropertyValueRepl. REQUIRES: as NewPropertyValueRepl for each value.
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyMap
NewPropertyMapFromMapRepl(const std::map<std::string, Any>& m, const KeyReplacer& key_hook,
                          const PropertyValueReplacer& value_hook);
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyMap
NewPropertyMapFromMap(const std::map<std::string, Any>& m);

// The record `record` turned into a plain map by the record mapper, then converted by
// NewPropertyMapFromMapRepl. An absent record (an empty Value or optional) gives an empty map.
// REQUIRES: `record` is a record (or an optional or any-holder of one) that maps without
// failures, and its plain values are convertible.
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyMap NewPropertyMapRepl(
    ValueRef record, const KeyReplacer& key_hook, const PropertyValueReplacer& value_hook);
[[nodiscard]] KESTRO_PROPERTIES_EXPORT PropertyMap NewPropertyMapRepl(
    const Value& record, const KeyReplacer& key_hook, const PropertyValueReplacer& value_hook);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_NEW_PROPERTY_H_
