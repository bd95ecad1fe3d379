#include "common/resource/internal/archive_writer.h"

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/resource/internal/gzip_writer.h"
#include "common/resource/internal/libarchive.h"
#include "common/resource/internal/member_name.h"
#include "common/util/contract/contract.h"

namespace kestro::resource::internal {
namespace {

struct WriteFree {
  void operator()(archive* a) const { libarchive().archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { libarchive().archive_entry_free(e); }
};

// The destination as libarchive sees it.
struct Sink {
  Writer& out;
  Error error;             // the destination's own error, when it failed
  bool abandoned = false;  // the archive failed: nothing more reaches `out`
};

la_ssize_t WriteCallback(archive* a, void* client, const void* data, size_t size) {
  auto* sink = static_cast<Sink*>(client);
  if (sink->abandoned) {
    libarchive().archive_set_error(a, EIO, "archive abandoned");
    return -1;
  }
  if (Error err = sink->out.Write(std::string_view(static_cast<const char*>(data), size))) {
    sink->error = err;
    libarchive().archive_set_error(a, EIO, "%s", err.Message().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(size);
}

class ArchiveSink {
 public:
  ArchiveSink(ArchiveFormat format, Writer& out) : format_(format), sink_{out, {}} {}
  // Freeing an unfinished writer closes it, which pads the open entry to its declared size
  // (endless for a hostile size): the sink refuses every write by then, which ends that at the
  // first block.
  ~ArchiveSink() { sink_.abandoned = true; }

  Error Open() {
    if (Result<const LibarchiveFunctions*> loaded = LoadLibarchive(); !loaded.ok()) {
      return loaded.error();
    }
    writer_.reset(libarchive().archive_write_new());
    archive* a = writer_.get();
    if (a == nullptr) return NewError("cannot allocate an archive writer");
    int status = ARCHIVE_OK;
    if (format_ == ArchiveFormat::ZIPArchive) {
      status = libarchive().archive_write_set_format_zip(a);
      if (status == ARCHIVE_OK) status = libarchive().archive_write_zip_set_compression_deflate(a);
    } else {
      status = libarchive().archive_write_set_format_pax_restricted(a);
    }
    // The stream ends right after the end-of-archive blocks, without padding to a full record.
    if (status == ARCHIVE_OK) status = libarchive().archive_write_set_bytes_in_last_block(a, 1);
    if (status == ARCHIVE_OK) {
      status =
          libarchive().archive_write_open2(a, &sink_, nullptr, WriteCallback, nullptr, nullptr);
    }
    return status == ARCHIVE_OK ? Error() : LastError();
  }

  // Writes one member. `name` is already cleaned.
  Error Add(const std::string& name, Blob& blob) {
    archive* a = writer_.get();
    const int64_t size = blob.Size();
    std::unique_ptr<archive_entry, EntryFree> entry(libarchive().archive_entry_new());
    if (!entry) return NewError("cannot allocate an archive entry");
    // The name's bytes as they are: libarchive's conversions depend on the process locale.
    libarchive().archive_entry_copy_pathname(entry.get(), name.c_str());
    if (libarchive().archive_entry_pathname(entry.get()) == nullptr) {
      return Errorf("invalid archive member name %q", name);
    }
    libarchive().archive_entry_set_filetype(entry.get(), AE_IFREG);
    libarchive().archive_entry_set_perm(entry.get(), 0600);
    libarchive().archive_entry_set_size(entry.get(), size < 0 ? 0 : size);
    libarchive().archive_entry_set_mtime(
        entry.get(), format_ == ArchiveFormat::ZIPArchive ? kZipMemberTime : 0, 0);
    if (libarchive().archive_write_header(a, entry.get()) < ARCHIVE_WARN) return LastError();

    int64_t copied = 0;  // bytes the archive took
    std::array<char, 64 * 1024> buffer;
    while (true) {
      Result<size_t> n = blob.Read(buffer);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      const la_ssize_t taken = libarchive().archive_write_data(a, buffer.data(), *n);
      if (taken < 0) return LastError();
      copied += taken;
      if (static_cast<size_t>(taken) < *n) {
        // The entry is full: the blob holds more than its size.
        if (format_ != ArchiveFormat::ZIPArchive) {
          return Errorf("incorrect blob size for %v: expected %v, got %v: %w", name, size, copied,
                        NewError("write too long"));
        }
        copied += static_cast<int64_t>(*n) - taken;  // what was read: more than the size
        break;
      }
    }
    if (copied != size) {
      return Errorf("incorrect blob size for %v: expected %v, got %v", name, size, copied);
    }
    if (libarchive().archive_write_finish_entry(a) < ARCHIVE_WARN) return LastError();
    return {};
  }

  // Writes the end of the archive.
  Error Close() {
    if (libarchive().archive_write_close(writer_.get()) < ARCHIVE_WARN) return LastError();
    return {};
  }

 private:
  Error LastError() {
    if (sink_.error) return sink_.error;
    const char* text = libarchive().archive_error_string(writer_.get());
    return NewError(text != nullptr ? text : "archive write failed");
  }

  ArchiveFormat format_;
  Sink sink_;
  std::unique_ptr<archive, WriteFree> writer_;
};

}  // namespace

Error WriteArchive(ArchiveReader& reader, ArchiveFormat format, Writer& out) {
  if (format != ArchiveFormat::TarArchive && format != ArchiveFormat::TarGZIPArchive &&
      format != ArchiveFormat::ZIPArchive) {
    util::contract::Failf("Illegal archive type: %v", format);
  }
  // Tar+gzip is the tar stream through our own compressor, so that a failed archive stops at
  // once instead of compressing the padding libarchive writes when it is dropped.
  std::optional<GzipWriter> gzip;
  if (format == ArchiveFormat::TarGZIPArchive) gzip.emplace(out);
  Writer& destination = gzip ? static_cast<Writer&>(*gzip) : out;
  ArchiveSink sink(format == ArchiveFormat::ZIPArchive ? format : ArchiveFormat::TarArchive,
                   destination);
  if (Error err = sink.Open()) return err;
  std::set<std::string> written;
  while (true) {
    Result<ArchiveEntry> entry = reader.Next();
    if (!entry.ok()) {
      if (entry.error().Is(EndOfArchive())) break;
      return entry.error();
    }
    Result<std::string> name = CleanMemberName(entry->name);
    if (!name.ok()) return name.error();
    if (!written.insert(*name).second) continue;  // the first occurrence wins
    if (Error err = sink.Add(*name, entry->blob)) return err;
  }
  if (Error err = sink.Close()) return err;
  return gzip ? gzip->Finish() : Error();
}

}  // namespace kestro::resource::internal
