// Type descriptions of the shared records that plain values hold: a plain value (a `Value`) can
// hold an asset, an archive or a secret through its shared pointer, as the property model's
// conversions to and from plain values produce and accept them.
//
// Include this header wherever such a pointer is put into a Value:
//   Value v = Value::Of(std::shared_ptr<Asset>(asset));
#ifndef KESTRO_COMMON_RESOURCE_PLAIN_TYPES_H_
#define KESTRO_COMMON_RESOURCE_PLAIN_TYPES_H_

#include <memory>

#include "common/types/type.h"
#include "kestro_properties_export.h"

namespace kestro {

namespace resource {
struct Asset;
struct Archive;
struct Secret;
}  // namespace resource

// Opaque descriptions (Kind::kOther); the asset and archive ones are marked AssetOrArchive so
// the walkers pass them through untouched.
template <>
KESTRO_PROPERTIES_EXPORT const Type* TypeOf<std::shared_ptr<resource::Asset>>();
template <>
KESTRO_PROPERTIES_EXPORT const Type* TypeOf<std::shared_ptr<resource::Archive>>();
template <>
KESTRO_PROPERTIES_EXPORT const Type* TypeOf<std::shared_ptr<const resource::Secret>>();

}  // namespace kestro

#endif  // KESTRO_COMMON_RESOURCE_PLAIN_TYPES_H_
