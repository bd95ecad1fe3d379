/*
 * Runs suffix detection over a table of names: a match needs the whole suffix, dot included and in
 * lower case, at the very end, so "tar", "a.ZIP" and "a.tar.bz2" all give NotArchive, as does an
 * empty path.
 */
#include "common/resource/archive_format.h"

#include <gtest/gtest.h>

namespace kestro::resource {
namespace {

TEST(DetectArchiveFormatTest, ReadsTheSuffix) {
  const std::pair<const char*, ArchiveFormat> cases[] = {
      {"a.tar", ArchiveFormat::TarArchive},          {"a.tgz", ArchiveFormat::TarGZIPArchive},
      {"d/a.tar.gz", ArchiveFormat::TarGZIPArchive}, {"a.zip", ArchiveFormat::ZIPArchive},
      {"a.jar", ArchiveFormat::JARArchive},          {"a.gz", ArchiveFormat::NotArchive},
      {"a.tar.bz2", ArchiveFormat::NotArchive},      {"tar", ArchiveFormat::NotArchive},
      {"a.ZIP", ArchiveFormat::NotArchive},          {"", ArchiveFormat::NotArchive},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(DetectArchiveFormat(path), format) << path;
}

}  // namespace
}  // namespace kestro::resource
