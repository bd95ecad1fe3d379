/*
 * Supplies the single shared type description for each of the three resource pointers that a plain
 * value can hold. Each specialisation builds its description on the first call and returns the
 * same address from then on.
 */
#include "common/resource/plain_types.h"

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/resource/property_value.h"

namespace kestro {

template <>
const Type* TypeOf<std::shared_ptr<resource::Asset>>() {
  // Initialised once even under concurrent first calls, and deliberately not deleted, so the
  // pointer stays usable during static destruction.
  static const Type* const type =
      new Type(TypeDecl(Kind::kOther, "*resource.Asset")
                   .Ops(type_internal::BasicOps<std::shared_ptr<resource::Asset>>())
                   .AssetOrArchive());
  return type;
}

template <>
const Type* TypeOf<std::shared_ptr<resource::Archive>>() {
  static const Type* const type =
      new Type(TypeDecl(Kind::kOther, "*resource.Archive")
                   .Ops(type_internal::BasicOps<std::shared_ptr<resource::Archive>>())
                   .AssetOrArchive());
  return type;
}

template <>
const Type* TypeOf<std::shared_ptr<const resource::Secret>>() {
  static const Type* const type =
      new Type(TypeDecl(Kind::kOther, "*resource.Secret")
                   .Ops(type_internal::BasicOps<std::shared_ptr<const resource::Secret>>()));
  return type;
}

}  // namespace kestro
