// Output writers for diagnostics: a small interface over a file descriptor, a string buffer, or
// nothing, so that the sink's output can be captured.
//
// Example:
//   auto out = std::make_shared<diag::FdWriter>(STDOUT_FILENO);
//   kestro::Error err = out->Write("hello\n");
#ifndef KESTRO_COMMON_DIAG_WRITER_H_
#define KESTRO_COMMON_DIAG_WRITER_H_

#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "kestro_diag_export.h"

namespace kestro::diag {

// Something text is written to.
class Writer {
 public:
  virtual ~Writer() = default;

  // Writes all of `data`, or returns why it could not. Implementations say whether they may be
  // called from several threads at once; `DefaultSink` serialises its writes in any case.
  [[nodiscard]] virtual Error Write(std::string_view data) = 0;
};

// Writes to a file descriptor that it does not own (it never closes it). Each `Write` retries
// interrupted and partial writes until all the data is written. Safe for concurrent use as far
// as the descriptor is, though concurrent writes may interleave.
class KESTRO_DIAG_EXPORT FdWriter final : public Writer {
 public:
  // REQUIRES: `fd` stays open for the writer's lifetime.
  explicit FdWriter(int fd) : fd_(fd) {}

  [[nodiscard]] Error Write(std::string_view data) override;

 private:
  int fd_;
};

// Collects what is written in memory. Not safe for concurrent use on its own: guard it, or
// write to it through a sink, which serialises writes.
class KESTRO_DIAG_EXPORT StringWriter final : public Writer {
 public:
  [[nodiscard]] Error Write(std::string_view data) override;

  // Everything written so far.
  const std::string& str() const { return buffer_; }

 private:
  std::string buffer_;
};

// Discards everything written to it. Safe for concurrent use.
class DiscardWriter final : public Writer {
 public:
  [[nodiscard]] Error Write(std::string_view) override { return Error(); }
};

}  // namespace kestro::diag

#endif  // KESTRO_COMMON_DIAG_WRITER_H_
