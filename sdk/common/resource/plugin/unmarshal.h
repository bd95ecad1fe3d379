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
#include <string>
#include <type_traits>

#include "common/resource/plugin/marshal_options.h"
#include "common/resource/property_map.h"
#include "common/resource/property_value.h"
#include "common/util/errors.h"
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

// One member of a struct, as UnmarshalProperties decodes it. A plain member (null, a bool, a
// number, or a string that stands for no unknown) decodes to exactly what it holds on the wire:
// it is passed undecoded, with `value` null, and reads as `wire` (PlainPropertyValue gives its
// property value). Any other member has its decoded value in `value`, which the visitor may take.
struct UnmarshalledMember {
  // The member's key.
  const std::string& key;
  // The member on the wire.
  const google::protobuf::Value& wire;
  // The decoded value; null for a plain member.
  PropertyValue* value;
};

// Visits the members of `props` (none when it is null) that UnmarshalProperties keeps, in
// ascending key order, with its checks, options and log lines: `visit(arg, member)` is called for
// each, and the walk ends at the first error, the decoder's or the one `visit` returns. Decoding
// the members one by one spares a caller that keeps them in a form of its own the intermediate
// map and the copies of plain members.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Error
UnmarshalMembersWith(const google::protobuf::Struct* props, const MarshalOptions& opts,
                     Error (*visit)(void* arg, const UnmarshalledMember& member), void* arg);

// UnmarshalMembersWith with a callable `visit(const UnmarshalledMember&) -> Error`.
template <class Visit>
[[nodiscard]] Error UnmarshalMembers(const google::protobuf::Struct* props,
                                     const MarshalOptions& opts, Visit&& visit) {
  return UnmarshalMembersWith(
      props, opts,
      [](void* f, const UnmarshalledMember& member) -> Error {
        return (*static_cast<std::remove_reference_t<Visit>*>(f))(member);
      },
      &visit);
}

// The property value of the plain wire value `wire` (see UnmarshalledMember): null, a bool, a
// number or a string; null for any other kind.
[[nodiscard]] KESTRO_PLUGIN_EXPORT PropertyValue
PlainPropertyValue(const google::protobuf::Value& wire);

// The property value of `v`, or nothing when the member is dropped (an unknown without
// KeepUnknowns). `key` names the member in messages. A null `v` fails with "a value is required".
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<std::optional<PropertyValue>> UnmarshalPropertyValue(
    const PropertyKey& key, const google::protobuf::Value* v, const MarshalOptions& opts);

}  // namespace kestro::resource::plugin

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_UNMARSHAL_H_
