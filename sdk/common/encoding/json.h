// Reading and writing JSON documents.
//
// Example:
//   kestro::Result<encoding::Tree> tree = encoding::ParseJson(R"({"name": "web"})");
//   if (!tree.ok()) return tree.error();
//   std::string text = encoding::WriteJson(*tree);  // "{\n    \"name\": \"web\"\n}\n"
#ifndef KESTRO_COMMON_ENCODING_JSON_H_
#define KESTRO_COMMON_ENCODING_JSON_H_

#include <string>
#include <string_view>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "kestro_encoding_export.h"

namespace kestro::encoding {

// Reads one JSON value from `text` (surrounding white space allowed, nothing else). Fails on a
// syntax error, on input larger than kMaxInputBytes and on nesting deeper than kMaxDepth.
[[nodiscard]] KESTRO_ENCODING_EXPORT Result<Tree> ParseJson(std::string_view text);

// Writes `tree` as JSON indented by four spaces, ending in a line feed. HTML characters (<, >, &)
// are written as they are; invalid UTF-8 in strings is replaced by U+FFFD. Fails for a number
// that JSON cannot hold (NaN or an infinity) and for nesting deeper than kMaxDepth.
[[nodiscard]] KESTRO_ENCODING_EXPORT Result<std::string> WriteJson(const Tree& tree);

}  // namespace kestro::encoding

#endif  // KESTRO_COMMON_ENCODING_JSON_H_
