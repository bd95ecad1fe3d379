// Reading tar, tar+gzip and zip streams (libarchive underneath).
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_STREAM_READER_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_STREAM_READER_H_

#include <memory>

#include "common/resource/archive.h"
#include "common/resource/archive_format.h"
#include "common/resource/blob.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// Reads `stream` as an archive in `format`:
// - TarArchive: directory entries are skipped; regular files are members; any other entry type
//   fails with "Unrecognized tar header typeflag: %v".
// - TarGZIPArchive: the same through a gzip decompressor; a stream that is not gzip fails.
// - ZIPArchive, JARArchive: a `File` is read in place, any other stream is read into memory
//   first; "failed to read ZIP: %w" when there is no readable central directory.
// Member names are cleaned and must stay inside the archive (see CleanMemberName).
// Members stream: a blob reads from the archive entry only while it is consumed.
// REQUIRES: `format` is not NotArchive ("Illegal archive type: %v").
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::unique_ptr<ArchiveReader>> ReadArchiveStream(
    std::unique_ptr<ReadCloser> stream, ArchiveFormat format);

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_STREAM_READER_H_
