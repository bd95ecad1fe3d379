#include "common/resource/internal/directory_reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kestro::resource::internal {
namespace {

// The directory holding the engine's own bookkeeping, never part of an archive.
constexpr std::string_view kBookkeepingDir = ".kestro";

Error SystemError(std::string_view op, std::string_view path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

// The names in `path`, sorted bytewise ("." and ".." left out).
Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return SystemError("open", path, errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return SystemError("readdirent", path, err);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

class DirectoryArchiveReader final : public ArchiveReader {
 public:
  DirectoryArchiveReader(std::string dir, std::vector<std::string> files)
      : dir_(std::move(dir)), files_(std::move(files)) {}

  Error Close() override { return {}; }

  Result<ArchiveEntry> Next() override {
    if (next_ >= files_.size()) return EndOfArchive();
    const std::string& name = files_[next_++];
    Asset asset{.Path = Join(dir_, name)};
    Result<Blob> blob = asset.Read();
    if (!blob.ok()) return blob.error();
    return ArchiveEntry{name, std::move(*blob)};
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
  size_t next_ = 0;
};

}  // namespace

Result<std::vector<std::string>> WalkDirectory(const std::string& dir) {
  std::vector<std::string> files;
  // Relative paths still to visit, the next one last: an explicit stack keeps deep trees off the
  // call stack.
  std::vector<std::string> pending;
  const auto push_children = [&](const std::string& rel) -> Error {
    Result<std::vector<std::string>> names = ReadDirNames(Join(dir, rel));
    if (!names.ok()) return names.error();
    for (auto it = names->rbegin(); it != names->rend(); ++it) pending.push_back(Join(rel, *it));
    return {};
  };
  if (Error err = push_children("")) return err;
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    const std::string_view base = std::string_view(rel).substr(rel.rfind('/') + 1);
    if (base == kBookkeepingDir) continue;  // a file or a whole subtree
    const std::string full = Join(dir, rel);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return SystemError("lstat", full, errno);
    if (S_ISDIR(st.st_mode)) {
      if (Error err = push_children(rel)) return err;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // Followed only to see what it points to: links to directories are not walked.
      if (::stat(full.c_str(), &st) != 0) return SystemError("stat", full, errno);
      if (S_ISDIR(st.st_mode)) continue;
    }
    // A FIFO, socket or device has no contents to archive, and reading one may never end.
    if (!S_ISREG(st.st_mode)) {
      return Errorf("'%v' in an archive directory is neither a regular file nor a directory", full);
    }
    files.push_back(std::move(rel));
  }
  return files;
}

Result<std::unique_ptr<ArchiveReader>> NewDirectoryArchiveReader(const std::string& dir) {
  Result<std::vector<std::string>> files = WalkDirectory(dir);
  if (!files.ok()) return files.error();
  return std::unique_ptr<ArchiveReader>(
      std::make_unique<DirectoryArchiveReader>(dir, std::move(*files)));
}

}  // namespace kestro::resource::internal
