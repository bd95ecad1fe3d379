/*
 * Gives a test its own directory on disk, with helpers that create files, directories and links
 * below it. The constructor fixes path_, and each helper extends it through Path to reach its
 * target.
 */
#include "common/resource/testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestro::resource::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestro-assets-XXXXXX").string();
  // mkdtemp replaces the six X characters inside the buffer it is given, so pattern must be
  // writable and holds the real directory name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a filesystem failure through ec instead of throwing, which a
  // destructor must not do.
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::WriteFile(std::string_view rel, std::string_view contents) const {
  const std::string full = Path(rel);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string TempDir::MakeDir(std::string_view rel) const {
  const std::string full = Path(rel);
  fs::create_directories(full);
  return full;
}

std::string TempDir::Symlink(std::string_view target, std::string_view rel) const {
  const std::string full = Path(rel);
  fs::create_directories(fs::path(full).parent_path());
  // The target is stored in the link as given and need not exist.
  fs::create_symlink(std::string(target), full);
  return full;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace kestro::resource::testing
