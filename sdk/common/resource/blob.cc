/*
 * Moves asset bytes out of open files or in-memory strings, gathering or forwarding them through a
 * 64 KiB buffer. A blob owns its stream and passes reads straight to it; a null stream pointer is
 * its closed state, as a descriptor of -1 is for a file. The factory functions settle the size
 * before the blob exists, from the file's status or from bytes already buffered.
 */
#include "common/resource/blob.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/util/contract/contract.h"

namespace kestro::resource {
namespace {

constexpr size_t kCopyBuffer = 64 * 1024;

Error SystemError(std::string_view op, std::string_view path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

// A template because `Blob` and `ReadCloser` share no base class, yet both offer the same `Read`.
template <class Source>
Result<std::string> ReadAllFrom(Source& source, size_t limit) {
  std::string out;
  std::array<char, kCopyBuffer> buffer;
  while (true) {
    Result<size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // `out` never outgrows `limit`, so the subtraction cannot wrap, whereas a sum of the sizes
    // could. With a limit of 10 and 8 bytes held, 2 more fit and 3 fail before anything is
    // appended.
    if (*n > limit - out.size()) {
      return Errorf("stream exceeds the in-memory limit of %d bytes", limit);
    }
    out.append(buffer.data(), *n);
  }
}

template <class Source>
Result<int64_t> CopyFrom(Writer& out, Source& source) {
  int64_t copied = 0;
  std::array<char, kCopyBuffer> buffer;
  while (true) {
    Result<size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return copied;
    if (Error err = out.Write(std::string_view(buffer.data(), *n))) return err;
    copied += static_cast<int64_t>(*n);
  }
}

}  // namespace

Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  // Opened without blocking, so that a FIFO without a writer cannot hang the open; reads then
  // block as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SystemError("open", path, errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<File>(new File(fd, path));
}

File::~File() { util::contract::IgnoreClose(*this); }

Result<size_t> File::Read(std::span<char> buffer) {
  if (fd_ < 0) return Errorf("read %s: file already closed", path_);
  while (true) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return SystemError("read", path_, errno);
  }
}

Error File::Close() {
  if (fd_ < 0) return {};
  // Cleared before closing, so a failed close is never repeated on a number the system may have
  // given to another file. EINTR counts as closed, since Linux has released the descriptor by
  // then.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return SystemError("close", path_, errno);
  return {};
}

Result<struct stat> File::Stat() const {
  struct stat st {};
  if (fd_ < 0) return Errorf("stat %s: file already closed", path_);
  if (::fstat(fd_, &st) != 0) return SystemError("stat", path_, errno);
  return st;
}

Error StringWriter::Write(std::string_view data) {
  if (data.size() > limit_ - out_.size()) {
    return Errorf("output exceeds the in-memory limit of %d bytes", limit_);
  }
  out_.append(data);
  return {};
}

Result<size_t> StringReader::Read(std::span<char> buffer) {
  // `offset_` stays at or below the size, so the remainder cannot wrap: 8 bytes read through a
  // 5-byte buffer come as 5, 3, then 0.
  const size_t n = std::min(buffer.size(), data_.size() - offset_);
  std::memcpy(buffer.data(), data_.data() + offset_, n);
  offset_ += n;
  return n;
}

Blob::Blob(std::unique_ptr<ReadCloser> stream, int64_t size)
    : stream_(std::move(stream)), size_(size) {
  // Tests the member, as the move has already emptied the parameter.
  util::contract::Requiref(stream_ != nullptr, "stream", "a blob needs a stream");
}

Blob& Blob::operator=(Blob&& other) noexcept {
  if (this != &other) {
    // Replacing the old stream alone would destroy it without calling its `Close`.
    util::contract::IgnoreError(Close());
    stream_ = std::move(other.stream_);
    size_ = other.size_;
  }
  return *this;
}

Blob::~Blob() { util::contract::IgnoreError(Close()); }

Result<size_t> Blob::Read(std::span<char> buffer) {
  if (!stream_) return NewError("read of a closed blob");
  return stream_->Read(buffer);
}

Error Blob::Close() {
  if (!stream_) return {};
  std::unique_ptr<ReadCloser> stream = std::move(stream_);
  return stream->Close();
}

Result<Blob> NewFileBlob(std::unique_ptr<File> file) {
  Result<struct stat> st = file->Stat();
  if (!st.ok()) return st.error();  // `file` closes as it goes
  if (!S_ISREG(st->st_mode)) return Errorf("'%v' is not a regular file", file->path());
  // The size is a snapshot: reads are not cut to it, so a file that grows later can yield more.
  return Blob(std::move(file), static_cast<int64_t>(st->st_size));
}

Result<Blob> NewReadCloserBlob(std::unique_ptr<ReadCloser> stream) {
  if (dynamic_cast<File*>(stream.get()) != nullptr) {
    return NewFileBlob(std::unique_ptr<File>(static_cast<File*>(stream.release())));
  }
  Result<std::string> bytes = ReadAll(*stream);
  // Comes before the result is checked, so that a failed read closes the stream too.
  util::contract::IgnoreClose(*stream);
  if (!bytes.ok()) return bytes.error();
  return NewByteBlob(std::move(*bytes));
}

Blob NewByteBlob(std::string bytes) {
  // Taken first: argument order is unspecified, so the move could empty `bytes` before its size is
  // read.
  const auto size = static_cast<int64_t>(bytes.size());
  return Blob(std::make_unique<StringReader>(std::move(bytes)), size);
}

Result<std::string> ReadAll(ReadCloser& stream, size_t limit) { return ReadAllFrom(stream, limit); }
Result<std::string> ReadAll(Blob& blob, size_t limit) { return ReadAllFrom(blob, limit); }
Result<int64_t> Copy(Writer& out, Blob& blob) { return CopyFrom(out, blob); }
Result<int64_t> Copy(Writer& out, ReadCloser& stream) { return CopyFrom(out, stream); }

}  // namespace kestro::resource
