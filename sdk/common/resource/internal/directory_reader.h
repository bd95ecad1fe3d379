// Reading a directory as an archive.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_DIRECTORY_READER_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_DIRECTORY_READER_H_

#include <memory>
#include <string>
#include <vector>

#include "common/resource/archive.h"
#include "kestro_assets_export.h"

namespace kestro::resource::internal {

// The files below `dir`, relative to it, in lexical depth-first order. An entry named ".kestro"
// is left out (with its whole subtree when it is a directory); a symbolic link to a directory is
// left out, a link to a regular file is a file. Anything else (a FIFO, a socket, a device, or a
// link to one) fails the walk with "'<path>' in an archive directory is neither a regular file
// nor a directory"; so does any error of the walk (an unreadable directory, a dangling link).
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::vector<std::string>> WalkDirectory(
    const std::string& dir);

// A reader of the files WalkDirectory finds, each read as a path asset.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::unique_ptr<ArchiveReader>> NewDirectoryArchiveReader(
    const std::string& dir);

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_DIRECTORY_READER_H_
