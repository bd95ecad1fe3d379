// Reading every member of an archive, for tests.
#ifndef KESTRO_COMMON_RESOURCE_TESTING_ENTRIES_H_
#define KESTRO_COMMON_RESOURCE_TESTING_ENTRIES_H_

#include <string>
#include <utility>
#include <vector>

#include "common/resource/archive.h"

namespace kestro::resource::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The names and contents of the members `reader` yields, up to its end; the reader is closed.
inline Result<Entries> ReadEntries(ArchiveReader& reader) {
  Entries entries;
  while (true) {
    Result<ArchiveEntry> entry = reader.Next();
    if (!entry.ok()) {
      util::contract::IgnoreError(reader.Close());
      if (entry.error().Is(EndOfArchive())) return entries;
      return entry.error();
    }
    Result<std::string> bytes = ReadAll(entry->blob);
    if (!bytes.ok()) return bytes.error();
    if (static_cast<int64_t>(bytes->size()) != entry->blob.Size()) {
      return Errorf("member %q has %d bytes but a size of %d", entry->name, bytes->size(),
                    entry->blob.Size());
    }
    entries.emplace_back(entry->name, std::move(*bytes));
  }
}

// The names and contents of an archive's members.
inline Result<Entries> ReadEntries(const Archive& archive) {
  Result<std::unique_ptr<ArchiveReader>> reader = archive.Open();
  if (!reader.ok()) return reader.error();
  return ReadEntries(**reader);
}

}  // namespace kestro::resource::testing

#endif  // KESTRO_COMMON_RESOURCE_TESTING_ENTRIES_H_
