/*
 * Resolves paths purely as text, without looking at the file system, and refuses archive member
 * names that would leave their archive. JoinPath cleans after joining, so a name can climb out of
 * its directory: "sub" and "../x" give "x". CleanMemberName turns backslashes into slashes first,
 * so that its later checks see one kind of separator.
 */
#include "common/resource/internal/member_name.h"

#include <algorithm>
#include <vector>

namespace kestro::resource::internal {

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t climbs = 0;  // leading ".." of a relative path, which cannot be resolved
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no element left to take back, ".." counts as a climb in a relative path and is
      // dropped at the root: "a/../.." gives ".." and "/../a" gives "/a".
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!rooted) {
        ++climbs;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < climbs; ++i) out += i == 0 ? ".." : "/..";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || climbs > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

Result<std::string> CleanMemberName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return Errorf("invalid archive member name %q: it holds a NUL byte", name);
  }
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.starts_with('/')) {
    return Errorf("invalid archive member name %q: it is an absolute path", name);
  }
  std::string cleaned = CleanPath(slashed);
  if (cleaned == ".") return Errorf("invalid archive member name %q: it names no file", name);
  // Cleaning leaves climbs only at the front, so testing the start is enough: "a/../../x" arrives
  // here as "../x", while "..a" passes.
  if (cleaned == ".." || cleaned.starts_with("../")) {
    return Errorf("invalid archive member name %q: it leads outside the archive", name);
  }
  return cleaned;
}

}  // namespace kestro::resource::internal
