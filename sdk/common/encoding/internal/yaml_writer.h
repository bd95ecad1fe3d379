// Writing trees as YAML text: whole documents in block style, and the pieces that `Edit` splices
// into an existing document.
//
// Block style, two spaces per level: "key: value" lines, sequences under a key indented by two
// spaces, mappings and sequences inside a sequence written compactly after their "- ". Strings
// are plain when they read back as the same string (in any YAML 1.1 or 1.2 reader), multi-line
// strings are literal blocks when they can be, and every other string is double-quoted.
#ifndef KESTRO_COMMON_ENCODING_INTERNAL_YAML_WRITER_H_
#define KESTRO_COMMON_ENCODING_INTERNAL_YAML_WRITER_H_

#include <string>
#include <string_view>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "kestro_encoding_export.h"

namespace kestro::encoding::internal {

// Whether `s` can be written as a plain scalar, in block or flow context, and read back as the
// string `s`.
[[nodiscard]] KESTRO_ENCODING_EXPORT bool PlainSafe(std::string_view s);

// `s` as a double-quoted scalar. Invalid UTF-8 becomes U+FFFD.
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string DoubleQuoted(std::string_view s);

// Whether `s` can be a single-quoted scalar on one line (printable text, no line breaks).
[[nodiscard]] KESTRO_ENCODING_EXPORT bool SingleQuotable(std::string_view s);
// `s` as a single-quoted scalar.
// REQUIRES: SingleQuotable(s).
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string SingleQuoted(std::string_view s);

// Whether `s` can be a literal block scalar ("|" or "|-") that reads back as `s`.
[[nodiscard]] KESTRO_ENCODING_EXPORT bool LiteralAble(std::string_view s);
// `s` as a literal block scalar: its header, then each line indented by `indent` spaces, without
// a line feed after the last line.
// REQUIRES: LiteralAble(s).
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string Literal(std::string_view s, int indent);

// Whether `v` is written on one line: a scalar, {} or [].
[[nodiscard]] KESTRO_ENCODING_EXPORT bool IsInline(const Tree& v);

// A one-line form of a scalar, {} or []: null, true, 42, 1.5, .inf, a plain or double-quoted
// string.
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string InlineScalar(const Tree& v);

// A mapping key: plain when safe, else double-quoted.
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string Key(std::string_view key);

// Appends `v` in block style as it appears where a value begins: its first line continues the
// current line, later lines are indented by `indent` spaces. No line feed is written after the
// last line.
KESTRO_ENCODING_EXPORT void WriteBlock(const Tree& v, int indent, std::string& out);

// Appends what follows "key:" for the value `v` of a mapping entry indented by `indent`: " " and
// the value when it fits on the line, else a line feed and the value indented two spaces more.
KESTRO_ENCODING_EXPORT void WriteEntryValue(const Tree& v, int indent, std::string& out);

// `v` in flow style on one line: {a: 1, b: [x, y]}.
[[nodiscard]] KESTRO_ENCODING_EXPORT std::string Flow(const Tree& v);

// `v` as a whole YAML document in block style, ending in a line feed. Fails for nesting deeper
// than kMaxDepth.
[[nodiscard]] KESTRO_ENCODING_EXPORT Result<std::string> WriteYaml(const Tree& v);

}  // namespace kestro::encoding::internal

#endif  // KESTRO_COMMON_ENCODING_INTERNAL_YAML_WRITER_H_
