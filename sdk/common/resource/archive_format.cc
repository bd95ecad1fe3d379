/*
 * Picks the format by testing the path against each suffix in ArchiveExts, matching case exactly.
 */
#include "common/resource/archive_format.h"

namespace kestro::resource {

ArchiveFormat DetectArchiveFormat(std::string_view path) {
  for (const auto& [ext, format] : ArchiveExts) {
    if (path.ends_with(ext)) return format;
  }
  return ArchiveFormat::NotArchive;
}

}  // namespace kestro::resource
