// A temporary directory for tests, removed with everything in it when the object dies.
#ifndef KESTRO_COMMON_RESOURCE_TESTING_TEMP_DIR_H_
#define KESTRO_COMMON_RESOURCE_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace kestro::resource::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(std::string_view rel) const;
  // Writes `contents` to `rel`, creating its parent directories. Returns the full path.
  std::string WriteFile(std::string_view rel, std::string_view contents) const;
  // Creates the directory `rel` and its parents. Returns the full path.
  std::string MakeDir(std::string_view rel) const;
  // Creates the symbolic link `rel` pointing to `target`. Returns the full path.
  std::string Symlink(std::string_view target, std::string_view rel) const;

 private:
  std::string path_;
};

// The contents of the file at `path`.
std::string ReadFile(const std::string& path);

}  // namespace kestro::resource::testing

#endif  // KESTRO_COMMON_RESOURCE_TESTING_TEMP_DIR_H_
