// The fixed strings of the property wire encoding, set by the protocol the engine speaks.
//
// Special objects on the wire are structs whose member `SignatureKey` holds one of the five
// signatures. Unknown values are written as one of seven sentinel strings, one per kind of the
// unknown's element; `UnknownStringValue` is also the protocol's generic "unknown".
#ifndef KESTRO_COMMON_RESOURCE_PLUGIN_SIGNATURES_H_
#define KESTRO_COMMON_RESOURCE_PLUGIN_SIGNATURES_H_

#include <string_view>

#include "common/resource/archive.h"
#include "common/resource/asset.h"

namespace kestro::resource::plugin {

// The member that marks a special object.
inline constexpr std::string_view SignatureKey = resource::kSigKey;

// The signatures that mark the special objects, by kind.
inline constexpr std::string_view AssetSignature = resource::kAssetSig;
inline constexpr std::string_view ArchiveSignature = resource::kArchiveSig;
inline constexpr std::string_view SecretSignature = "1b47061264138c4ac30d75fd1eb44270";
inline constexpr std::string_view ResourceReferenceSignature = "5cf8f73096256a8f31e491e813e4eb8e";
inline constexpr std::string_view OutputValueSignature = "d0e6a833031e9bbcd3f4e8bde6ca49a4";

// Sentinels of unknown values, by the kind of the unknown's element.
inline constexpr std::string_view UnknownBoolValue = "1c4a061d-8072-4f0a-a4cb-0ff528b18fe7";
inline constexpr std::string_view UnknownNumberValue = "3eeb2bf0-c639-47a8-9e75-3b44932eb421";
inline constexpr std::string_view UnknownStringValue = "04da6b54-80e4-46f7-96ec-b56ff0331ba9";
inline constexpr std::string_view UnknownArrayValue = "6a19a0b0-7e62-4c92-b797-7f8e31da9cc2";
inline constexpr std::string_view UnknownAssetValue = "030794c1-ac77-496b-92df-f27374a8bd58";
inline constexpr std::string_view UnknownArchiveValue = "e48ece36-62e2-4504-bad9-02848725956a";
inline constexpr std::string_view UnknownObjectValue = "dd056dcd-154b-4c76-9bd3-c8f88648b5ff";

}  // namespace kestro::resource::plugin

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_SIGNATURES_H_
