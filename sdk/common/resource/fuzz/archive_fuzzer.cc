// Reads arbitrary bytes as a tar, a tar+gzip and a zip stream, consuming every member, and
// re-packs what was read as tar. Any crash, hang, leak or sanitizer report is a fault; errors
// are the expected answer to most inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/resource/archive.h"
#include "common/resource/internal/archive_writer.h"
#include "common/resource/internal/stream_reader.h"

namespace {

using kestro::resource::ArchiveEntry;
using kestro::resource::ArchiveFormat;
using kestro::resource::ArchiveReader;
using kestro::resource::EndOfArchive;
using kestro::resource::StringReader;
using kestro::resource::StringWriter;

void Consume(ArchiveReader& reader) {
  char buffer[4096];
  // Members are bounded: a hostile size cannot make the fuzzer read forever.
  for (int members = 0; members < 1000; ++members) {
    kestro::Result<ArchiveEntry> entry = reader.Next();
    if (!entry.ok()) return;
    for (int reads = 0; reads < 4096; ++reads) {
      kestro::Result<size_t> n = entry->blob.Read(buffer);
      if (!n.ok() || *n == 0) break;
    }
  }
}

void ReadAs(const std::string& bytes, ArchiveFormat format) {
  auto reader =
      kestro::resource::internal::ReadArchiveStream(std::make_unique<StringReader>(bytes), format);
  if (!reader.ok()) return;
  Consume(**reader);
  (void)(*reader)->Close();

  // The same members written out again (sizes and names as the stream declares them).
  auto again =
      kestro::resource::internal::ReadArchiveStream(std::make_unique<StringReader>(bytes), format);
  if (!again.ok()) return;
  StringWriter out;
  (void)kestro::resource::internal::WriteArchive(**again, ArchiveFormat::TarArchive, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadAs(bytes, ArchiveFormat::TarArchive);
  ReadAs(bytes, ArchiveFormat::TarGZIPArchive);
  ReadAs(bytes, ArchiveFormat::ZIPArchive);
  return 0;
}
