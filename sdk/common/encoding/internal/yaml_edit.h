// Editing a YAML document in place.
//
// The new value is merged into the document's node tree, and the text is rewritten only where the
// two differ, by the positions the parser recorded: a changed scalar is replaced where it stands,
// in its own quoting style; a new mapping entry or sequence item is inserted at its collection's
// indentation; a dropped one is removed with its lines (and the comment lines just above it). All
// other text, comments and styles included, is kept byte for byte.
//
// Merging an old node with a new value: when their kinds differ, the new value is written in
// place of the old node. A mapping takes the new value's keys in the new value's order, each
// merged with the old entry of the same key when there is one; old keys absent from the new value
// are dropped. A sequence merges items pairwise, then appends the new value's remaining items or
// drops the old ones beyond its length. A scalar takes the new value. A flow collection keeps its
// style; when its keys or length change it is written anew on one line.
//
// Every edit is checked by reading the result back: should it not read as the new value (a
// construct the rewriting does not handle, such as an alias whose anchor changed), the document
// is written anew instead, which keeps the value right and loses the comments.
#ifndef KESTRO_COMMON_ENCODING_INTERNAL_YAML_EDIT_H_
#define KESTRO_COMMON_ENCODING_INTERNAL_YAML_EDIT_H_

#include <string>
#include <string_view>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "kestro_encoding_export.h"

namespace kestro::encoding::internal {

// `text` rewritten to hold `value` as described above. Only the first document of `text` is
// edited; the text after it is kept. A document of comments only gets the value after them.
// Fails when `text` is not valid YAML or `value` nests deeper than kMaxDepth.
[[nodiscard]] KESTRO_ENCODING_EXPORT Result<std::string> EditYaml(std::string_view text,
                                                                  const Tree& value);

}  // namespace kestro::encoding::internal

#endif  // KESTRO_COMMON_ENCODING_INTERNAL_YAML_EDIT_H_
