// Byte streams and blobs: the contents of one asset or archive member.
//
// A `Blob` is a readable, closable stream together with its size in bytes. Blobs over files and
// archive members stream: they read only while their reader consumes them. A blob closes its
// stream when closed or destroyed.
//
// Example:
//   Result<Blob> blob = NewFileBlob(std::move(file));
//   Result<std::string> bytes = ReadAll(*blob);
#ifndef KESTRO_COMMON_RESOURCE_BLOB_H_
#define KESTRO_COMMON_RESOURCE_BLOB_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_assets_export.h"

namespace kestro::resource {

// The most bytes that reading an asset or archive holds in memory at once: a fetched remote body,
// a zip stream that is not a local file, and what `Bytes` of an asset or an archive returns.
// Past it those operations fail with an error that names the limit, rather than exhausting
// memory on a huge or endless source. (Streams that go to a `Writer` are not bounded.)
inline constexpr size_t kMaxBufferedBytes = size_t{1} << 30;  // 1 GiB

// A stream of bytes that must be closed.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to `buffer.size()` bytes into `buffer`; 0 means the end of the stream.
  [[nodiscard]] virtual Result<size_t> Read(std::span<char> buffer) = 0;
  // Releases the stream. Reading after Close is an error.
  [[nodiscard]] virtual Error Close() = 0;
};

// A destination of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  [[nodiscard]] virtual Error Write(std::string_view data) = 0;
};

// A writer that appends to a string it owns, up to `limit` bytes: a write past it fails with
// "output exceeds the in-memory limit of <limit> bytes" and appends nothing.
class KESTRO_ASSETS_EXPORT StringWriter final : public Writer {
 public:
  // A writer that holds at most `limit` bytes.
  explicit StringWriter(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}
  Error Write(std::string_view data) override;
  // The bytes written so far.
  std::string& str() { return out_; }

 private:
  std::string out_;
  size_t limit_;
};

// A file opened for reading, streamed through `Read`.
class KESTRO_ASSETS_EXPORT File final : public ReadCloser {
 public:
  // Opens `path` for reading. The path is only ever a file name: it is not interpreted.
  // Fails with "open <path>: <reason>".
  [[nodiscard]] static Result<std::unique_ptr<File>> Open(const std::string& path);
  // Closes the file unless it was closed, discarding the close error.
  ~File() override;

  Result<size_t> Read(std::span<char> buffer) override;
  Error Close() override;
  // The file's status. Fails with "stat <path>: <reason>".
  [[nodiscard]] Result<struct stat> Stat() const;

  // The file descriptor, open for reading.
  int fd() const { return fd_; }
  // The path the file was opened with.
  const std::string& path() const { return path_; }

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// A stream over bytes held in memory.
class KESTRO_ASSETS_EXPORT StringReader final : public ReadCloser {
 public:
  // A stream over the bytes of `data`, read from the start.
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buffer) override;
  Error Close() override { return {}; }
  // All the bytes of the stream, whatever has been read.
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t offset_ = 0;
};

// A stream with its size.
class KESTRO_ASSETS_EXPORT Blob {
 public:
  // REQUIRES: `stream` is not null.
  Blob(std::unique_ptr<ReadCloser> stream, int64_t size);
  // Takes over the stream of `other`.
  Blob(Blob&&) noexcept = default;
  // Closes this blob's stream (discarding the close error) and takes over that of `other`.
  Blob& operator=(Blob&& other) noexcept;
  // Closes the stream unless it was closed, discarding the close error.
  ~Blob();

  // Reads up to `buffer.size()` bytes; 0 means the end.
  [[nodiscard]] Result<size_t> Read(std::span<char> buffer);
  // Closes the stream. Idempotent: a later call succeeds and does nothing.
  [[nodiscard]] Error Close();
  // The size in bytes the blob was made with.
  int64_t Size() const { return size_; }

 private:
  std::unique_ptr<ReadCloser> stream_;
  int64_t size_;
};

// A blob over an open regular file, with the file's size. Fails with the size query's error, and
// with "'<path>' is not a regular file" for anything else (a FIFO, a device, a directory), whose
// size says nothing and whose reading may never end; the file is closed then.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<Blob> NewFileBlob(std::unique_ptr<File> file);

// A blob over any stream: a `File` is used directly (as NewFileBlob); any other stream is read
// completely into memory (at most kMaxBufferedBytes) and closed.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<Blob> NewReadCloserBlob(
    std::unique_ptr<ReadCloser> stream);

// A blob over bytes held in memory.
[[nodiscard]] KESTRO_ASSETS_EXPORT Blob NewByteBlob(std::string bytes);

// Reads `stream` to its end. More than `limit` bytes fail with "stream exceeds the in-memory
// limit of <limit> bytes".
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::string> ReadAll(ReadCloser& stream,
                                                               size_t limit = kMaxBufferedBytes);
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::string> ReadAll(Blob& blob,
                                                               size_t limit = kMaxBufferedBytes);

// Copies `blob` to `out` until its end; returns the number of bytes copied.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<int64_t> Copy(Writer& out, Blob& blob);
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<int64_t> Copy(Writer& out, ReadCloser& stream);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_BLOB_H_
