// Test-only: the value of a YAML text as the marshaler reads it, for tests of the YAML internals.
#ifndef KESTRO_COMMON_ENCODING_INTERNAL_TESTING_READ_YAML_H_
#define KESTRO_COMMON_ENCODING_INTERNAL_TESTING_READ_YAML_H_

#include <string_view>

#include "common/encoding/internal/yaml_node.h"

namespace kestro::encoding::internal {

// The value of the first document of `text`: null when there is none, the parse or type error
// when it does not read.
inline Result<Tree> ReadYamlTree(std::string_view text) {
  Result<YamlDocument> doc = ParseYaml(text);
  if (!doc.ok()) return doc.error();
  if (!doc->root) return Tree(nullptr);
  return ToTree(*doc->root);
}

}  // namespace kestro::encoding::internal

#endif  // KESTRO_COMMON_ENCODING_INTERNAL_TESTING_READ_YAML_H_
