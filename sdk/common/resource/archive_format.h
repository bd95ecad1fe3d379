// Archive formats and the file-name suffixes that name them.
#ifndef KESTRO_COMMON_RESOURCE_ARCHIVE_FORMAT_H_
#define KESTRO_COMMON_RESOURCE_ARCHIVE_FORMAT_H_

#include <array>
#include <string_view>
#include <utility>

#include "kestro_assets_export.h"

namespace kestro::resource {

// The formats an archive file or stream can have. The values are part of the wire contract.
enum class ArchiveFormat : int {
  NotArchive = 0,      // not an archive
  TarArchive = 1,      // a POSIX tar archive
  TarGZIPArchive = 2,  // a tar archive compressed with gzip
  ZIPArchive = 3,      // a zip archive
  JARArchive = 4,      // a Java archive (zip)
};

// File-name suffix to format. No name ends with two of them.
inline constexpr std::array<std::pair<std::string_view, ArchiveFormat>, 5> ArchiveExts = {{
    {".tar", ArchiveFormat::TarArchive},
    {".tgz", ArchiveFormat::TarGZIPArchive},
    {".tar.gz", ArchiveFormat::TarGZIPArchive},
    {".zip", ArchiveFormat::ZIPArchive},
    {".jar", ArchiveFormat::JARArchive},
}};

// The format named by the suffix of `path`, or NotArchive.
//
// Example:
//   DetectArchiveFormat("site/pages.tar.gz") == ArchiveFormat::TarGZIPArchive
[[nodiscard]] KESTRO_ASSETS_EXPORT ArchiveFormat DetectArchiveFormat(std::string_view path);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_ARCHIVE_FORMAT_H_
