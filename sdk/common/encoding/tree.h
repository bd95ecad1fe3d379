// The document tree the marshalers read and write, and the limits every reader enforces.
//
// A `Tree` is a JSON value whose objects keep their keys in document order, so that a document
// read and written again keeps its layout, and find a key in O(log n) (see ordered_object.h), so
// that reading an object of n keys takes O(n log n). Readers refuse input that is larger than
// `kMaxInputBytes` or nested deeper than `kMaxDepth` with an error, so hostile input can neither
// exhaust memory through a single document nor overflow the stack of the recursive walkers that
// consume trees.
//
// Example:
//   encoding::Tree project = {{"name", "web"}, {"runtime", "nodejs"}};
//   if (encoding::TreeEqual(project, other)) ...
#ifndef KESTRO_COMMON_ENCODING_TREE_H_
#define KESTRO_COMMON_ENCODING_TREE_H_

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "common/encoding/ordered_object.h"
#include "common/util/errors.h"
#include "common/util/sprintf.h"
#include "kestro_encoding_export.h"

namespace kestro::encoding {

// A JSON value with objects in document order. A key set twice keeps its first place and its
// last value.
using Tree = nlohmann::basic_json<OrderedObject>;

// The largest document, in bytes, that a reader accepts.
inline constexpr size_t kMaxInputBytes = size_t{64} << 20;
// The deepest nesting of arrays and objects that a reader accepts (and that a writer walks).
inline constexpr int kMaxDepth = 256;
// The most values a document may hold once its aliases are expanded (a YAML document can name a
// value once and repeat it many times; this bounds what such repetition can grow to).
inline constexpr size_t kMaxValues = size_t{1} << 20;

// Whether `a` and `b` are the same JSON value: objects compare without regard to key order,
// numbers by value whatever their representation (1 equals 1.0), and nothing else converts
// (false differs from 0, "1" from 1).
// REQUIRES: both nest at most kMaxDepth deep.
[[nodiscard]] KESTRO_ENCODING_EXPORT bool TreeEqual(const Tree& a, const Tree& b);

// The deepest nesting of arrays and objects in `tree` (0 for a scalar). Stops counting, and
// returns a value above `limit`, once `limit` is exceeded, so it is safe on any tree.
[[nodiscard]] KESTRO_ENCODING_EXPORT int TreeDepth(const Tree& tree, int limit = kMaxDepth);

// An error when `tree` nests deeper than kMaxDepth: "value nests deeper than %d levels".
[[nodiscard]] KESTRO_ENCODING_EXPORT Error CheckDepth(const Tree& tree);

// The compact JSON text of `tree`, with invalid UTF-8 replaced; what messages print for a tree.
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string TreeText(const Tree& tree);

// Makes a tree printable by Sprintf: `%v`, `%s` and `%#v` print its compact JSON text.
//
// Example:
//   Errorf("error marshaling value %#v: %w", encoding::Printed{value}, err);
struct Printed {
  // The tree to print; it must outlive the Printed.
  const Tree& tree;
};
// Prints the tree as compact JSON text under any verb (see TreeText).
KESTRO_ENCODING_EXPORT void KestroFormat(FormatState& state, const Printed& printed);
// What %T prints: "encoding.Tree".
inline std::string KestroTypeName(const Printed&) { return "encoding.Tree"; }

}  // namespace kestro::encoding

#endif  // KESTRO_COMMON_ENCODING_TREE_H_
