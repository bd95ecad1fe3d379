// The fields of a record as the mapper sees them: its own fields and, breadth first, the fields
// of the records it embeds; and the entries the field tags make of them.
#ifndef KESTRO_COMMON_UTIL_MAPPER_FIELDS_H_
#define KESTRO_COMMON_UTIL_MAPPER_FIELDS_H_

#include <string>
#include <vector>

#include "common/types/type.h"
#include "common/util/mapper/opts.h"
#include "kestro_mapper_export.h"

namespace kestro::util::mapper {

// The fields of the record type `t`: its own fields in declaration order, then the fields of the
// records it embeds, level by level (breadth first). An embedded field contributes nothing in its
// own place; an embedded field that is not a record is left out.
// REQUIRES: `t` is a record type.
[[nodiscard]] KESTRO_MAPPER_EXPORT std::vector<const Field*> StructFields(const Type* t);

namespace internal {

// One tagged field of a record: one entry per tag name (of Opts::Tags) that has a value.
struct structFieldTags {
  const Field* Info = nullptr;  // the field's description
  bool Optional = false;        // a tag part of Opts::OptionalTags is present
  bool Skip = false;            // the key is "-" or a part of Opts::SkipTags is present
  std::string Key;              // the map key
};

// The entries of every field of StructFields(t), in field order and, per field, in the order of
// `opts.Tags` (the defaults when empty).
// REQUIRES: `t` is a record type; every tag part after the key is an optional or a skip part.
[[nodiscard]] KESTRO_MAPPER_EXPORT std::vector<structFieldTags> structFieldsTags(const Type* t,
                                                                                 const Opts& opts);

}  // namespace internal
}  // namespace kestro::util::mapper

#endif  // KESTRO_COMMON_UTIL_MAPPER_FIELDS_H_
