/*
 * Keeps each stack's state as one JSON file in a directory, and guards deployments with a `flock`
 * on a separate lock file. Each operation that takes a stack name checks it before building a
 * path, so a name cannot lead out of the directory. Write and Lock create the directory on demand,
 * while Read and List take a missing one to mean no state. Read and Write do not take the lock
 * themselves: a caller that needs exclusion holds the result of Lock around them.
 */
#include "engine/state/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestro::engine {

namespace fs = std::filesystem;

namespace {

// Call this before any cleanup such as `close` or `unlink`, which may overwrite errno.
std::string ErrnoText() { return std::strerror(errno); }

// Writes all of `data` to `fd`.
bool WriteAll(int fd, std::string_view data) {
  // `write` may take fewer bytes than asked: if 4 of 10 are accepted, the next round sends the
  // other 6. On failure errno is left for the caller's message.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class FileLock final : public StackLock {
 public:
  FileLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~FileLock() override {
    // Unlink while still holding the lock: a waiter that opened this file re-checks, after
    // taking the lock, that its file is still the one at the path.
    std::error_code ec;
    // The `error_code` overload keeps a failed removal from throwing out of the destructor.
    fs::remove(path_, ec);
    ::close(fd_);
  }

 private:
  int fd_;
  fs::path path_;
};

class DirectoryStorage final : public StateStorage {
 public:
  explicit DirectoryStorage(fs::path dir) : dir_(std::move(dir)) {}

  Result<std::optional<std::string>> Read(const std::string& stack) override {
    if (!IsValidStackName(stack)) return Errorf("invalid stack name %q", stack);
    const fs::path path = StatePath(stack);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // A missing file and a missing directory both give ENOENT and mean no state; an existing
      // empty file gives an empty string instead.
      if (errno == ENOENT) return std::optional<std::string>();
      return Errorf("reading the state %s: %s", path.string(), ErrnoText());
    }
    std::string text;
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error err = Errorf("reading the state %s: %s", path.string(), ErrnoText());
        ::close(fd);
        return err;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
  }

  Error Write(const std::string& stack, std::string_view text) override {
    if (!IsValidStackName(stack)) return Errorf("invalid stack name %q", stack);
    if (Error err = EnsureDir()) return err;
    // Shared by the whole process, so that with the PID each write gets its own temporary name,
    // such as ".dev.json.4242.0.tmp".
    static std::atomic<uint64_t> counter{0};
    const fs::path path = StatePath(stack);
    const fs::path tmp = dir_ / ("." + stack + ".json." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter++) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Errorf("writing the state %s: %s", tmp.string(), ErrnoText());
    // The data must reach the disk before the rename, or a crash could leave the state's name on
    // incomplete contents.
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
      Error err = Errorf("writing the state %s: %s", tmp.string(), ErrnoText());
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      Error err = Errorf("replacing the state %s: %s", path.string(), ErrnoText());
      ::unlink(tmp.c_str());
      return err;
    }
    // The rename is a change to the directory, so it needs a flush of its own to outlast a crash.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return Error();
  }

  Result<std::unique_ptr<StackLock>> Lock(const std::string& stack) override {
    if (!IsValidStackName(stack)) return Errorf("invalid stack name %q", stack);
    if (Error err = EnsureDir()) return err;
    const fs::path path = dir_ / (stack + ".lock");
    for (int attempt = 0; attempt < 100; ++attempt) {
      // There is no O_TRUNC here: the file may hold the current holder's PID, which the refusal
      // below reports.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return Errorf("locking stack %q: %s", stack, ErrnoText());
      // The lock belongs to this open of the file, so a second Lock within the same process is
      // refused too.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because `pread` and `close` may change errno.
        const int err = errno;
        std::string holder;
        char buf[32];
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0) holder.assign(buf, static_cast<size_t>(n));
        ::close(fd);
        if (err != EWOULDBLOCK) return Errorf("locking stack %q: %s", stack, std::strerror(err));
        // Keeps only the digits, so "4242\n" becomes "4242"; an empty file is reported as
        // "unknown".
        holder.erase(
            std::remove_if(holder.begin(), holder.end(), [](char c) { return c < '0' || c > '9'; }),
            holder.end());
        return Errorf(
            "the stack %q is locked by another deployment (process %s); wait for it to "
            "finish",
            stack, holder.empty() ? "unknown" : holder);
      }
      // The file may have been unlinked by its last holder between our open and flock.
      struct stat held {
      }, current{};
      // A lock on an unlinked file excludes nobody, since the next caller creates and locks a new
      // one at the path. Inode and device must both match; otherwise start again with a fresh
      // open.
      if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &current) != 0 ||
          held.st_ino != current.st_ino || held.st_dev != current.st_dev) {
        ::close(fd);
        continue;
      }
      const std::string pid = std::to_string(::getpid()) + "\n";
      // Without the truncation, "99\n" written over "12345\n" would leave "99\n45\n", which a
      // refused caller would read as 9945.
      if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, pid)) {
        Error err = Errorf("locking stack %q: %s", stack, ErrnoText());
        ::close(fd);
        return err;
      }
      return std::unique_ptr<StackLock>(std::make_unique<FileLock>(fd, path));
    }
    return Errorf("locking stack %q: the lock file keeps changing", stack);
  }

  Result<std::vector<std::string>> List() override {
    std::vector<std::string> stacks;
    std::error_code ec;
    if (!fs::exists(dir_, ec)) return stacks;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      // Passes over the lock files and the temporary files, which end in ".lock" and ".tmp".
      if (p.extension() != ".json") continue;
      // `stem` drops just the last extension, so "a.b.json" gives the stack "a.b".
      std::string name = p.stem().string();
      if (IsValidStackName(name)) stacks.push_back(std::move(name));
    }
    if (ec) return Errorf("listing stacks in %s: %s", dir_.string(), ec.message());
    std::sort(stacks.begin(), stacks.end());
    return stacks;
  }

 private:
  fs::path StatePath(const std::string& stack) const { return dir_ / (stack + ".json"); }

  Error EnsureDir() {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return Errorf("creating the state directory %s: %s", dir_.string(), ec.message());
    return Error();
  }

  fs::path dir_;
};

}  // namespace

// Barring "/" and a leading "." rules out paths and "..", and keeps state files from looking like
// the dotted temporary ones.
bool IsValidStackName(std::string_view stack) {
  if (stack.empty() || stack.size() > 100 || stack.front() == '.') return false;
  for (char c : stack) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Touches nothing on disk; the first Write or Lock creates the directory.
std::unique_ptr<StateStorage> NewDirectoryStorage(const fs::path& project_dir) {
  return std::make_unique<DirectoryStorage>(project_dir / ".kestro" / "stacks");
}

}  // namespace kestro::engine
