// Reading an assets archive: its members in name order, sub-archives flattened.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_ASSETS_READER_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_ASSETS_READER_H_

#include <memory>

#include "common/resource/archive.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// A reader of `members`: an asset yields its `Read` blob under its name; an archive is opened and
// its members yielded under "<name>/<inner name>" before the next name; null members are skipped.
[[nodiscard]] KESTRO_ASSETS_EXPORT std::unique_ptr<ArchiveReader> NewAssetsArchiveReader(
    ArchiveMembers members);

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_ASSETS_READER_H_
