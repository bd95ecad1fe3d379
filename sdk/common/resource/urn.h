// URNs: the engine-wide names of registered resources.
//
// A URN reads "urn:kestro:" + stack + "::" + project + "::" + qualified type + "::" + name. The
// qualified type is the resource's type preceded by its parent's qualified type and "$" when the
// parent is not the stack. The accessors split on "::" and assume a valid URN (one the engine
// produced or `NewURN` built); `IsValid` is the test for any other string.
//
// Example:
//   URN urn = NewURN("dev", "proj", "", "aws:s3/bucket:Bucket", "logs");
//   urn.String();  // "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs"
#ifndef KESTRO_COMMON_RESOURCE_URN_H_
#define KESTRO_COMMON_RESOURCE_URN_H_

#include <string>
#include <string_view>

#include "common/tokens/tokens.h"
#include "common/util/named_string.h"
#include "kestro_resource_export.h"

namespace kestro::resource {

// The prefix of every URN.
inline constexpr std::string_view kURNPrefix = "urn:kestro:";
// The separator of a URN's parts.
inline constexpr std::string_view kURNNameDelimiter = "::";
// The separator of the types in a qualified type.
inline constexpr std::string_view kURNTypeDelimiter = "$";

// A resource's URN (see the top of this file); the empty URN is no resource's.
struct KESTRO_RESOURCE_EXPORT URN : NamedString<URN> {
  // The URN with the text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "resource.URN";

  // Whether this is longer than 10 characters, begins with "urn:kestro:" and splits on "::"
  // into exactly four parts.
  bool IsValid() const;

  // The URN without its prefix. REQUIRES: the prefix ("Urn is: '%s'").
  std::string_view URNName() const;

  // The four "::"-separated parts of URNName(). A part the URN does not have reads as empty.
  std::string_view Stack() const;
  std::string_view Project() const;
  tokens::Type QualifiedType() const;
  // The resource's name; for a name that itself contains "::" only its first piece.
  std::string_view Name() const;

  // The resource's own type: the last "$"-separated part of the qualified type.
  tokens::Type Type() const;

  // The same stack, project and qualified type with the name `name`.
  URN Rename(std::string_view name) const;

  // The URN between single quotes, for messages.
  std::string Quote() const;

 private:
  std::string_view Part(size_t index) const;
};

// Builds the URN of a resource. `parent_type` is the parent's qualified type, empty when the
// parent is the stack (or there is none).
KESTRO_RESOURCE_EXPORT URN NewURN(std::string_view stack, std::string_view project,
                                  std::string_view parent_type, std::string_view base_type,
                                  std::string_view name);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_URN_H_
