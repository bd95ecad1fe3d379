// The record mapper: turns a record whose fields carry field tags into an untyped string-keyed
// map of plain values, reporting every missing required field and every failed nested conversion
// at once.
//
// A field is named by its `json` and `kestro` tags (in that order by default; each tag that has
// a value makes one entry). A tag value is the key followed by comma-separated parts: "optional"
// or "omitempty" marks the field optional, "skip" (or the key "-") skips it.
//
// Plain values are `Value`s of bool, double (every number), std::string, std::vector<Any> and
// std::map<std::string, Any>. A field with no value (an empty optional or any-holder) is left out
// of its map; a list element or map entry with no value is an empty Any. C++ lists and maps are
// never null, so an empty one encodes as an empty list or map (use an optional for "absent").
//
// Example:
//   struct Bucket {
//     std::string Name;
//     std::optional<int> Size;
//     static TypeDecl KestroDescribe() {
//       return RecordDecl<Bucket>("Bucket")
//           .Field<&Bucket::Name>("Name", "name")
//           .TaggedField<&Bucket::Size>("Size", R"(kestro:"size,optional")");
//     }
//   };
//   Encoded out = Unmap(Value::Of(Bucket{.Name = "logs"}));
//   // *out.map == {"name": "logs"}, out.error is success
#ifndef KESTRO_COMMON_UTIL_MAPPER_MAPPER_H_
#define KESTRO_COMMON_UTIL_MAPPER_MAPPER_H_

#include <map>
#include <optional>
#include <string>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/errors.h"
#include "common/util/mapper/errors.h"
#include "common/util/mapper/opts.h"
#include "kestro_mapper_export.h"

namespace kestro::util::mapper {

// An untyped string-keyed map of plain values.
using PlainMap = std::map<std::string, Any>;

// What encoding gives: the map (absent for an absent value) and, when fields failed, an error
// whose detail is a MappingError holding every failure in order. The map is present even then.
struct [[nodiscard]] Encoded {
  // The map; absent for an absent value.
  std::optional<PlainMap> map{};
  // Every failure, as a MappingError; empty when there was none.
  Error error{};
};

// The record mapper (see the top of this file), with its options.
class KESTRO_MAPPER_EXPORT Mapper {
 public:
  // A mapper with the options `opts`.
  explicit Mapper(Opts opts = {}) : opts_(std::move(opts)) {}

  // The mapper's options.
  const Opts& opts() const { return opts_; }

  // Encodes the record `v`. An empty value, an empty optional or an empty any-holder gives no map
  // and no error; optionals and any-holders are followed to what they hold.
  // REQUIRES: what `v` holds is a record, whose tags are well formed (see fields.h) and whose
  // fields are of encodable kinds: bool, numbers, strings, lists, maps, records, optionals and
  // any-holders (not fixed arrays, functions or opaque types).
  Encoded Encode(const Value& v) const;
  // The same for a value seen through a reference.
  Encoded Encode(ValueRef v) const;

 private:
  Opts opts_;
};

// Encodes `v` with the default options.
KESTRO_MAPPER_EXPORT Encoded Unmap(const Value& v);
KESTRO_MAPPER_EXPORT Encoded Unmap(ValueRef v);

}  // namespace kestro::util::mapper

#endif  // KESTRO_COMMON_UTIL_MAPPER_MAPPER_H_
