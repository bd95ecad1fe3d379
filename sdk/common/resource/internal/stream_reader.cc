#include "common/resource/internal/stream_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/resource/internal/libarchive.h"
#include "common/resource/internal/member_name.h"
#include "common/util/contract/contract.h"

namespace kestro::resource::internal {
namespace {

// What a reader and the blobs of its members share. `generation` moves on with every `Next` and
// with `Close`, so that a blob of an earlier member cannot read from the archive any more.
struct StreamState {
  std::unique_ptr<ReadCloser> stream;
  File* file = nullptr;  // `stream` itself when it is a file (for seeks and skips)
  std::string memory;    // a zip stream that is not a file, read completely
  archive* reader = nullptr;
  Error stream_error;  // the last error of `stream` seen by a callback
  uint64_t generation = 0;
  bool closed = false;
  std::array<char, 64 * 1024> buffer{};

  ~StreamState() {
    if (reader != nullptr) libarchive().archive_read_free(reader);
  }

  // The error of the last failed archive call: the stream's own error when that caused it.
  Error LastError() {
    if (stream_error) return std::exchange(stream_error, Error());
    const char* text = libarchive().archive_error_string(reader);
    return NewError(text != nullptr ? text : "archive read failed");
  }
};

la_ssize_t ReadCallback(archive* a, void* client, const void** out) {
  auto* state = static_cast<StreamState*>(client);
  Result<size_t> n = state->stream->Read(state->buffer);
  if (!n.ok()) {
    state->stream_error = n.error();
    libarchive().archive_set_error(a, EIO, "%s", n.error().Message().c_str());
    return -1;
  }
  *out = state->buffer.data();
  return static_cast<la_ssize_t>(*n);
}

la_int64_t FileSkipCallback(archive*, void* client, la_int64_t request) {
  auto* state = static_cast<StreamState*>(client);
  const off_t here = ::lseek(state->file->fd(), 0, SEEK_CUR);
  Result<struct stat> st = state->file->Stat();
  if (here < 0 || !st.ok() || request <= 0) return 0;  // libarchive then reads past instead
  const la_int64_t skip = std::min<la_int64_t>(request, st->st_size - here);
  if (skip <= 0 || ::lseek(state->file->fd(), skip, SEEK_CUR) < 0) return 0;
  return skip;
}

la_int64_t FileSeekCallback(archive*, void* client, la_int64_t offset, int whence) {
  auto* state = static_cast<StreamState*>(client);
  const off_t at = ::lseek(state->file->fd(), offset, whence);
  return at < 0 ? ARCHIVE_FATAL : at;
}

bool IsZip(ArchiveFormat format) {
  return format == ArchiveFormat::ZIPArchive || format == ArchiveFormat::JARArchive;
}

// The tar typeflag of an entry that is neither a regular file nor a directory.
int TarTypeflag(archive_entry* entry) {
  if (libarchive().archive_entry_hardlink(entry) != nullptr) return '1';
  switch (libarchive().archive_entry_filetype(entry)) {
    case AE_IFLNK:
      return '2';
    case AE_IFCHR:
      return '3';
    case AE_IFBLK:
      return '4';
    case AE_IFDIR:
      return '5';
    case AE_IFIFO:
      return '6';
    default:
      return 0;
  }
}

// The bytes of one member, read from the shared archive while it still stands on that member.
// It yields no more than the member's declared size: a member whose data runs on past it (a zip
// entry whose header understates what its compressed data expands to) fails at that point, after
// at most one buffer beyond the size, instead of being expanded to its end first.
class EntryReader final : public ReadCloser {
 public:
  EntryReader(std::shared_ptr<StreamState> state, std::string name, int64_t size)
      : state_(std::move(state)),
        generation_(state_->generation),
        name_(std::move(name)),
        size_(size < 0 ? 0 : size),
        remaining_(size_) {}

  Result<size_t> Read(std::span<char> buffer) override {
    if (state_->closed || state_->generation != generation_) {
      return Errorf("archive member %q read after its reader moved on", name_);
    }
    if (buffer.empty()) return size_t{0};
    if (remaining_ == 0) {
      // The declared end: the member must end here too.
      char extra;
      const la_ssize_t n = libarchive().archive_read_data(state_->reader, &extra, 1);
      if (n < 0) return state_->LastError();
      if (n > 0) {
        return Errorf("archive member %q holds more than its declared size of %d bytes", name_,
                      size_);
      }
      return size_t{0};
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, buffer.size()));
    const la_ssize_t n = libarchive().archive_read_data(state_->reader, buffer.data(), want);
    if (n < 0) return state_->LastError();
    remaining_ -= n;
    return static_cast<size_t>(n);
  }
  Error Close() override { return {}; }

 private:
  std::shared_ptr<StreamState> state_;
  uint64_t generation_;
  std::string name_;
  int64_t size_;       // the declared size
  int64_t remaining_;  // of the declared size, not yet read
};

class StreamArchiveReader final : public ArchiveReader {
 public:
  StreamArchiveReader(std::shared_ptr<StreamState> state, ArchiveFormat format)
      : state_(std::move(state)), format_(format) {}
  ~StreamArchiveReader() override { util::contract::IgnoreError(Close()); }

  Error Close() override {
    if (state_->closed) return {};
    state_->closed = true;
    ++state_->generation;
    libarchive().archive_read_free(std::exchange(state_->reader, nullptr));
    return state_->stream->Close();
  }

  Result<ArchiveEntry> Next() override {
    if (state_->closed) return NewError("read of a closed archive");
    ++state_->generation;
    while (true) {
      archive_entry* entry = nullptr;
      const int status = libarchive().archive_read_next_header(state_->reader, &entry);
      if (status == ARCHIVE_EOF) return EndOfArchive();
      if (status < ARCHIVE_WARN) {
        Error err = state_->LastError();
        return IsZip(format_) ? Errorf("failed to read ZIP: %w", err) : err;
      }
      const char* raw_name = libarchive().archive_entry_pathname(entry);
      if (raw_name == nullptr) raw_name = libarchive().archive_entry_pathname_utf8(entry);
      const std::string raw = raw_name != nullptr ? raw_name : "";
      const bool regular = libarchive().archive_entry_hardlink(entry) == nullptr &&
                           libarchive().archive_entry_filetype(entry) == AE_IFREG;
      if (!regular && libarchive().archive_entry_filetype(entry) == AE_IFDIR) continue;
      if (!IsZip(format_)) {
        if (!regular) return Errorf("Unrecognized tar header typeflag: %v", TarTypeflag(entry));
      } else if (!regular) {
        return Errorf("failed to read ZIP inner file %v: %w", raw,
                      NewError("only regular files and directories are supported"));
      } else if (libarchive().archive_entry_is_encrypted(entry)) {
        return Errorf("failed to read ZIP inner file %v: %w", raw,
                      NewError("encrypted entries are not supported"));
      }
      Result<std::string> name = CleanMemberName(raw);
      if (!name.ok()) return name.error();
      const int64_t size = libarchive().archive_entry_size(entry);
      return ArchiveEntry{*name, Blob(std::make_unique<EntryReader>(state_, *name, size), size)};
    }
  }

 private:
  std::shared_ptr<StreamState> state_;
  ArchiveFormat format_;
};

Error OpenTar(StreamState& state, bool gzip) {
  archive* a = state.reader;
  if (gzip) libarchive().archive_read_support_filter_gzip(a);
  libarchive().archive_read_support_format_tar(a);
  libarchive().archive_read_support_format_empty(a);
  libarchive().archive_read_set_read_callback(a, ReadCallback);
  if (state.file != nullptr) libarchive().archive_read_set_skip_callback(a, FileSkipCallback);
  libarchive().archive_read_set_callback_data(a, &state);
  if (libarchive().archive_read_open1(a) < ARCHIVE_WARN) return state.LastError();
  if (gzip && libarchive().archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
    return NewError("gzip: invalid header");
  }
  return {};
}

Error OpenZip(StreamState& state) {
  archive* a = state.reader;
  libarchive().archive_read_support_format_zip_seekable(a);
  if (state.file != nullptr) {
    // Read in place: the central directory is found by seeking.
    if (Result<struct stat> st = state.file->Stat(); !st.ok()) return st.error();
    libarchive().archive_read_set_read_callback(a, ReadCallback);
    libarchive().archive_read_set_seek_callback(a, FileSeekCallback);
    libarchive().archive_read_set_skip_callback(a, FileSkipCallback);
    libarchive().archive_read_set_callback_data(a, &state);
    if (libarchive().archive_read_open1(a) < ARCHIVE_WARN)
      return Errorf("failed to read ZIP: %w", state.LastError());
    return {};
  }
  // Zip needs random access: anything but a file is read into memory first (within
  // kMaxBufferedBytes).
  Result<std::string> bytes = ReadAll(*state.stream);
  if (!bytes.ok()) return bytes.error();
  state.memory = std::move(*bytes);
  if (libarchive().archive_read_open_memory(a, state.memory.data(), state.memory.size()) !=
      ARCHIVE_OK) {
    return Errorf("failed to read ZIP: %w", state.LastError());
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<ArchiveReader>> ReadArchiveStream(std::unique_ptr<ReadCloser> stream,
                                                         ArchiveFormat format) {
  if (format != ArchiveFormat::TarArchive && format != ArchiveFormat::TarGZIPArchive &&
      !IsZip(format)) {
    util::contract::Failf("Illegal archive type: %v", format);
  }
  if (Result<const LibarchiveFunctions*> loaded = LoadLibarchive(); !loaded.ok()) {
    util::contract::IgnoreClose(*stream);
    return loaded.error();
  }
  auto state = std::make_shared<StreamState>();
  state->file = dynamic_cast<File*>(stream.get());
  state->stream = std::move(stream);
  state->reader = libarchive().archive_read_new();
  if (state->reader == nullptr) {
    util::contract::IgnoreClose(*state->stream);
    return NewError("cannot allocate an archive reader");
  }
  const Error err =
      IsZip(format) ? OpenZip(*state) : OpenTar(*state, format == ArchiveFormat::TarGZIPArchive);
  if (err) {
    util::contract::IgnoreClose(*state->stream);
    return err;
  }
  return std::unique_ptr<ArchiveReader>(
      std::make_unique<StreamArchiveReader>(std::move(state), format));
}

}  // namespace kestro::resource::internal
