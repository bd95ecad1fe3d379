// Reading and replacing small text files (project and settings files).
#ifndef KESTRO_ENGINE_PROJECT_FILES_H_
#define KESTRO_ENGINE_PROJECT_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_project_export.h"

namespace kestro::engine::project {

// The contents of `path`. Files over 64 MiB are refused.
[[nodiscard]] KESTRO_PROJECT_EXPORT Result<std::string> ReadFile(const std::filesystem::path& path);

// Replaces `path` with `contents` atomically: written beside it under a temporary name, flushed,
// then renamed over it, so a reader sees the old file or the new one and never a part. The new
// file keeps the old one's permission bits (0644 for a new file).
[[nodiscard]] KESTRO_PROJECT_EXPORT Error WriteFileAtomic(const std::filesystem::path& path,
                                                          std::string_view contents);

}  // namespace kestro::engine::project

#endif  // KESTRO_ENGINE_PROJECT_FILES_H_
