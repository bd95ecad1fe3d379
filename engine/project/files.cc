/*
 * Reads a whole file into memory up to a size limit, and replaces a file through a temporary
 * sibling. Both functions use POSIX calls directly, retry a read or write that a signal
 * interrupted, and turn errno into the text of the returned error. Once a file is open, the
 * failure paths close it, and the writer also unlinks its temporary file.
 */
#include "engine/project/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/encoding/tree.h"

namespace kestro::engine::project {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("reading %s: %s", path.string(), ErrnoText(errno));
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Errorf("reading %s: %s", path.string(), ErrnoText(err));
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    // Checked after each append, so memory use passes the limit by at most one 16384-byte buffer,
    // whatever the file's size.
    if (contents.size() > encoding::kMaxInputBytes) {
      ::close(fd);
      return Errorf("reading %s: the file is larger than %d bytes", path.string(),
                    static_cast<long long>(encoding::kMaxInputBytes));
    }
  }
  ::close(fd);
  return contents;
}

Error WriteFileAtomic(const std::filesystem::path& path, std::string_view contents) {
  mode_t mode = 0644;
  struct stat st {};
  // The mask drops the file type bits of st_mode and keeps the permissions.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::filesystem::path tmp =
      path.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  // The umask can clear bits of `mode` here, so fchmod sets them again on the open file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Errorf("writing %s: %s", tmp.string(), ErrnoText(errno));
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Errorf("writing %s: %s", tmp.string(), ErrnoText(err));
    }
    done += static_cast<size_t>(n);
  }
  // The flush comes before the rename, so the new name does not point at data still unwritten. The
  // first error is the one reported.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return Errorf("writing %s: %s", tmp.string(), ErrnoText(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Errorf("replacing %s: %s", path.string(), ErrnoText(err));
  }
  return Error();
}

}  // namespace kestro::engine::project
