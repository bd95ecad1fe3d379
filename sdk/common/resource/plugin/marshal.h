// Marshalling of property values to the wire: PropertyMap and PropertyValue into the protocol's
// google.protobuf.Struct and Value messages.
//
// Null, bool, number, string, array and object use the standard Value kinds. Unknowns become the
// sentinel string of their element's kind (signatures.h); secrets, output values, resource
// references, assets and archives become objects marked by SignatureKey. MarshalOptions says which
// of these the peer accepts and what becomes of the others (dropped, downgraded, or an error).
//
// Every marshalled property is logged at verbosity 9; values beneath a secret are logged as
// "{[secret]}".
//
// Example:
//   PropertyMap inputs{{"name", NewStringProperty("logs")},
//                      {"token", MakeSecret(NewStringProperty("s3cr3t"))}};
//   Result<google::protobuf::Struct> wire = MarshalProperties(inputs, {.KeepSecrets = true});
//   // wire->fields().at("token") is {SignatureKey: SecretSignature, "value": "s3cr3t"}
#ifndef KESTRO_COMMON_RESOURCE_PLUGIN_MARSHAL_H_
#define KESTRO_COMMON_RESOURCE_PLUGIN_MARSHAL_H_

#include <google/protobuf/struct.pb.h>

#include <memory>
#include <optional>
#include <string_view>

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/resource/plugin/marshal_options.h"
#include "common/resource/property_map.h"
#include "common/resource/property_value.h"
#include "common/util/result.h"
#include "kestro_plugin_export.h"

namespace kestro::resource::plugin {

// The members of `props` in key order (members that marshal to nothing are left out, and so are
// null ones with SkipNulls and "__" ones with SkipInternalKeys). The first error ends the
// conversion.
// REQUIRES: every value (at any depth) is well formed: the element of a computed value is null,
// a scalar, an array, an object, an asset, an archive, or itself computed or an output.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<google::protobuf::Struct> MarshalProperties(
    const PropertyMap& props, const MarshalOptions& opts);

// `v` on the wire, or nothing when it is dropped (an unknown without KeepUnknowns, or what
// stands in for one). `key` names the member in messages. Errors: an unknown with
// RejectUnknowns, an asset or archive with RejectAssets, a failed hash computation.
// REQUIRES: as MarshalProperties.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<std::optional<google::protobuf::Value>>
MarshalPropertyValue(const PropertyKey& key, const PropertyValue& v, const MarshalOptions& opts);

// An asset or archive as its signature object: its hash only with ElideAssetContents; else its
// serialised form, the hash computed first (in the shared record) when it is empty and
// ComputeAssetHashes is set.
// REQUIRES: not null.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<google::protobuf::Value> MarshalAsset(
    const std::shared_ptr<Asset>& asset, const MarshalOptions& opts);
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<google::protobuf::Value> MarshalArchive(
    const std::shared_ptr<Archive>& archive, const MarshalOptions& opts);

// A null, string or struct Value.
[[nodiscard]] KESTRO_PLUGIN_EXPORT google::protobuf::Value MarshalNull();
[[nodiscard]] KESTRO_PLUGIN_EXPORT google::protobuf::Value MarshalString(std::string_view s);
[[nodiscard]] KESTRO_PLUGIN_EXPORT google::protobuf::Value MarshalStruct(
    google::protobuf::Struct s);

}  // namespace kestro::resource::plugin

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_MARSHAL_H_
