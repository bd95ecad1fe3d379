// Names of archive members: lexical cleaning and the check that a name stays inside its archive.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_MEMBER_NAME_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_MEMBER_NAME_H_

#include <string>
#include <string_view>

#include "common/util/result.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// The shortest path lexically equal to `path` with "/" separators: repeated separators are
// collapsed, "." elements dropped, ".." elements resolved against the element before them.
// "" cleans to ".". Example: CleanPath("a//b/./../c/") == "a/c".
[[nodiscard]] KESTRO_ASSETS_EXPORT std::string CleanPath(std::string_view path);

// `dir` + "/" + `name`, cleaned.
[[nodiscard]] KESTRO_ASSETS_EXPORT std::string JoinPath(std::string_view dir,
                                                        std::string_view name);

// The cleaned name of a member, with backslashes read as separators. Fails for a name that could
// lead outside the archive or names nothing: absolute names, names that climb with "..", names
// that clean to ".", names holding a NUL.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::string> CleanMemberName(std::string_view name);

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_MEMBER_NAME_H_
