// Source positions of registrations: where in the program a resource was declared.
#ifndef KESTRO_KESTRO_SOURCE_POSITION_H_
#define KESTRO_KESTRO_SOURCE_POSITION_H_

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "kestro/source.pb.h"
#include "kestro_runtime_export.h"

namespace kestro {

// The position of `loc` for a request: `uri` is "project://" and the file's path with each
// segment escaped as a URI path segment (empty segments dropped, "." and ".." resolved), `line`
// its 1-based line, no column. Nothing without a file name or with line 0.
KESTRO_RUNTIME_EXPORT std::optional<kestrorpc::SourcePosition> getSourcePosition(
    const std::source_location& loc);
KESTRO_RUNTIME_EXPORT std::optional<kestrorpc::SourcePosition> getSourcePosition(
    std::string_view file, uint32_t line);

// The URI of `loc`'s file as getSourcePosition gives it, built once per file and kept until the
// process ends; null without a file name or with line 0.
KESTRO_RUNTIME_EXPORT const std::string* SourceFileURI(const std::source_location& loc);

// `segment` with every character that may not appear in a URI path segment percent-encoded.
KESTRO_RUNTIME_EXPORT std::string EscapePathSegment(std::string_view segment);

}  // namespace kestro

#endif  // KESTRO_KESTRO_SOURCE_POSITION_H_
