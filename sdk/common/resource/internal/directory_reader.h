// Reading a directory as an archive.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_DIRECTORY_READER_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_DIRECTORY_READER_H_

#include <memory>
#include <string>
#include <vector>

#include "common/resource/archive.h"

namespace kestro::resource::internal {

// The files below `dir`, relative to it, in lexical depth-first order. An entry named ".kestro"
// is left out (with its whole subtree when it is a directory); a symbolic link to a directory is
// left out, a link to anything else is a file. Any error of the walk (an unreadable directory, a
// dangling link) is returned.
[[nodiscard]] Result<std::vector<std::string>> WalkDirectory(const std::string& dir);

// A reader of the files WalkDirectory finds, each read as a path asset.
[[nodiscard]] Result<std::unique_ptr<ArchiveReader>> NewDirectoryArchiveReader(
    const std::string& dir);

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_DIRECTORY_READER_H_
