// Unmarshalling of property values from the wire: the protocol's google.protobuf.Struct and Value
// messages into PropertyMap and PropertyValue.
//
// Sentinel strings decode to unknowns and signature objects to secrets, output values, resource
// references, assets and archives, as MarshalOptions allows; what it does not keep is dropped or
// downgraded, and what it rejects is an error. The messages come from the engine: any malformed
// input (an absent or kind-less Value, a malformed signature object, nesting deeper than
// kMaxNestingDepth) gives an error, never a crash.
//
// Every unmarshalled property is logged at verbosity 9; values inside a secret are logged as
// "{[secret]}".
//
// Example:
//   Result<PropertyMap> outputs = UnmarshalProperties(&response.object(),
//                                                     {.KeepUnknowns = true, .KeepSecrets = true,
//                                                      .KeepResources = true});
#ifndef KESTRO_COMMON_RESOURCE_PLUGIN_UNMARSHAL_H_
#define KESTRO_COMMON_RESOURCE_PLUGIN_UNMARSHAL_H_

#include <google/protobuf/struct.pb.h>

#include <optional>

#include "common/resource/plugin/marshal_options.h"
#include "common/resource/property_map.h"
#include "common/resource/property_value.h"
#include "common/util/result.h"
#include "kestro_plugin_export.h"

namespace kestro::resource::plugin {

// How deeply lists and structs may nest, the outermost struct counting as one level. Deeper
// input is refused with an error, so hostile nesting cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 128;

// The members of `props` (an empty map when it is null), decoded in ascending key order, so the
// error of the first malformed member in that order is the one returned. Members that decode to
// nothing are left out, and so are null ones with SkipNulls and "__" ones with SkipInternalKeys.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<PropertyMap> UnmarshalProperties(
    const google::protobuf::Struct* props, const MarshalOptions& opts);

// The property value of `v`, or nothing when the member is dropped (an unknown without
// KeepUnknowns). `key` names the member in messages. A null `v` fails with "a value is required".
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<std::optional<PropertyValue>> UnmarshalPropertyValue(
    const PropertyKey& key, const google::protobuf::Value* v, const MarshalOptions& opts);

}  // namespace kestro::resource::plugin

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_UNMARSHAL_H_
