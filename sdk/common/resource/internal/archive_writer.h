// Writing archives in tar, tar+gzip and zip form with fixed headers.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_ARCHIVE_WRITER_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_ARCHIVE_WRITER_H_

#include "common/resource/archive.h"
#include "common/resource/archive_format.h"
#include "common/resource/blob.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// The modification time of every zip member: 1990-01-01 00:00:00 UTC.
inline constexpr int64_t kZipMemberTime = 631152000;

// Writes the members of `reader`, in its order, to `out` as an archive in `format`:
// - TarArchive: regular-file entries with only the name, mode 0600 and size (no time, no owner),
//   in the restricted pax form (plain ustar headers unless a name or size needs more); the
//   stream ends with the end-of-archive blocks.
// - TarGZIPArchive: that tar stream through gzip at the default level, with no time stamp.
// - ZIPArchive: deflated entries dated kZipMemberTime, then the central directory.
// A name already written is skipped (its blob closed unread). A member whose bytes differ in
// number from its blob's size fails with "incorrect blob size for %v: expected %v, got %v".
// Member names are cleaned and must stay inside the archive. `reader` is not closed.
// REQUIRES: `format` is TarArchive, TarGZIPArchive or ZIPArchive ("Illegal archive type: %v").
[[nodiscard]] KESTRO_ASSETS_EXPORT Error WriteArchive(ArchiveReader& reader, ArchiveFormat format,
                                                      Writer& out);

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_ARCHIVE_WRITER_H_
