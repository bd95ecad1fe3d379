// The YAML node tree with source positions that the YAML marshaler reads documents into.
//
// `ParseYaml` builds the tree of the first document of a YAML stream from libfyaml's parse events,
// with an explicit stack and the limits of tree.h, and records where each node lies in the text so
// that `Edit` can rewrite the text around it. `ToTree` turns a node into a `Tree`, resolving
// scalars by the YAML 1.2 core schema and expanding aliases.
#ifndef KESTRO_COMMON_ENCODING_INTERNAL_YAML_NODE_H_
#define KESTRO_COMMON_ENCODING_INTERNAL_YAML_NODE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "kestro_encoding_export.h"

namespace kestro::encoding::internal {

enum class NodeKind { kScalar, kSequence, kMapping, kAlias };

enum class NodeStyle {
  kPlain,
  kSingleQuoted,
  kDoubleQuoted,
  kLiteral,
  kFolded,
  kFlow,   // a flow collection: [a, b] or {a: b}
  kBlock,  // a block collection: lines of "- item" or "key: value"
  kAlias,
};

// One node. Positions are byte offsets into the parsed text.
struct YamlNode {
  NodeKind kind = NodeKind::kScalar;
  NodeStyle style = NodeStyle::kPlain;
  // An empty scalar: a key or an item with nothing written for its value. Its positions are not
  // known (they are all 0).
  bool empty = false;
  // The node's own text: a scalar with its quotes or block indicator, an alias with its '*', a
  // flow collection from its opening to its closing bracket, a block collection from its first
  // key or dash to the end of its last value.
  size_t begin = 0;
  size_t end = 0;
  // Where the node's properties (anchor, tag) begin; `begin` when it has none.
  size_t props_begin = 0;
  // The explicit tag, expanded for the "!!" handle ("tag:yaml.org,2002:int"), or "" when none.
  std::string tag;
  std::string anchor;
  // A scalar's value.
  std::string value;
  // A sequence's items, or a mapping's keys and values in turn (key, value, key, value...).
  std::vector<std::unique_ptr<YamlNode>> children;
  // An alias's anchored node.
  const YamlNode* target = nullptr;
  // The nesting depth of the node's value once aliases are expanded (0 for a scalar).
  int height = 0;
  // The number of values in the node's value once aliases are expanded.
  size_t weight = 1;
  // The line (0-based) where the node begins, for messages.
  int line = 0;

  const YamlNode& Resolved() const { return kind == NodeKind::kAlias ? *target : *this; }
};

// The first document of a YAML stream.
struct YamlDocument {
  // The document's root, or null when the stream holds no document (only comments, or nothing).
  std::unique_ptr<YamlNode> root;
};

// Parses the first document of `text`. Fails on a syntax error ("line %d, column %d: %s"), on an
// alias of an undefined anchor, on a mapping key given twice, and on input beyond the limits of
// tree.h.
[[nodiscard]] KESTRO_ENCODING_EXPORT Result<YamlDocument> ParseYaml(std::string_view text);

// The value of `node`. A scalar whose explicit core tag its text does not match, and a collection
// used as a mapping key, are TypeErrors.
[[nodiscard]] KESTRO_ENCODING_EXPORT Result<Tree> ToTree(const YamlNode& node);

// Whether `node`'s value equals `value` as TreeEqual compares them. A node whose value cannot be
// built (a TypeError) equals nothing.
[[nodiscard]] KESTRO_ENCODING_EXPORT bool NodeEquals(const YamlNode& node, const Tree& value);

// The text of a mapping key node: a scalar's value (also through an alias).
// Gives false for a collection key (or an alias of one).
[[nodiscard]] KESTRO_ENCODING_EXPORT bool KeyText(const YamlNode& key, std::string* text);

// How a plain scalar's text resolves under the YAML 1.2 core schema: null, a boolean, an integer,
// a float, or (when none of these) a string.
[[nodiscard]] KESTRO_ENCODING_EXPORT Tree ResolvePlain(std::string_view text);

}  // namespace kestro::encoding::internal

#endif  // KESTRO_COMMON_ENCODING_INTERNAL_YAML_NODE_H_
