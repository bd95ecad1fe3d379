// Conversions between the Asset and Archive records and their plain-map forms, the forms the
// wire encoding reads and writes.
//
// A plain map is a std::map<std::string, Any> as PropertyMap::Mappable produces and
// NewPropertyMapFromMap takes: its members are std::string values, nested plain maps and, for
// the members of an archive, shared pointers to Asset and Archive records.
//
// Example:
//   std::map<std::string, Any> plain = Serialize(*asset);
//   // {kSigKey: kAssetSig, "text": "hello"}
//   Result<std::shared_ptr<Asset>> back = DeserializeAsset(plain);
//   // *back holds Text "hello"; a map without the asset signature gives a null pointer.
#ifndef KESTRO_COMMON_RESOURCE_ASSET_SERIALIZE_H_
#define KESTRO_COMMON_RESOURCE_ASSET_SERIALIZE_H_

#include <map>
#include <memory>
#include <string>

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/types/value.h"
#include "common/util/result.h"
#include "kestro_plugin_export.h"

namespace kestro::resource {

// The plain form of an asset: {kSigKey: kAssetSig} plus "hash", "text", "path" and "uri" for each
// that is not empty.
[[nodiscard]] KESTRO_PLUGIN_EXPORT std::map<std::string, Any> Serialize(const Asset& asset);

// The plain form of an archive: {kSigKey: kArchiveSig} plus "hash" when not empty, "assets" (each
// member's plain form by name) when the archive holds members, and "path" and "uri" when not
// empty.
// REQUIRES: no member is null ("Unrecognized asset map type %v").
[[nodiscard]] KESTRO_PLUGIN_EXPORT std::map<std::string, Any> Serialize(const Archive& archive);

// The asset that `plain` describes, or a null pointer when `plain` is not an asset (its kSigKey
// member is missing or not the string kAssetSig). The members "hash", "text", "path" and "uri",
// when present, must be strings; the new asset's `Sig` stays empty.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<std::shared_ptr<Asset>> DeserializeAsset(
    const std::map<std::string, Any>& plain);

// The archive that `plain` describes, or a null pointer when `plain` is not an archive (kSigKey
// missing or not kArchiveSig). "hash", "path" and "uri", when present, must be strings. When
// "assets" is present the archive holds members (none for a null "assets"); a non-null "assets"
// must be a plain map whose members are Asset or Archive pointers or plain maps that describe an
// asset or an archive.
[[nodiscard]] KESTRO_PLUGIN_EXPORT Result<std::shared_ptr<Archive>> DeserializeArchive(
    const std::map<std::string, Any>& plain);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_ASSET_SERIALIZE_H_
