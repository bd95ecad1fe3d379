/*
 * Sends text to a file descriptor, looping until all of it is taken, or appends it to a string in
 * memory.
 */
#include "common/diag/writer.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestro::diag {

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("writing to file descriptor %d: %s", fd_,
                    std::error_code(errno, std::generic_category()).message());
    }
    // A zero count makes no progress, so trying again could loop forever.
    if (n == 0) return Errorf("writing to file descriptor %d: nothing was written", fd_);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error StringWriter::Write(std::string_view data) {
  buffer_ += data;
  return Error();
}

}  // namespace kestro::diag
