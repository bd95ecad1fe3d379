/*
 * Finds, reads and checks the project file, then locates the program it names. FindProjectDir
 * climbs from a start directory, LoadProject reads the file found there, and ParseProject turns
 * its text into a Project. FindProgram later uses that Project's `main` and `dir`. Failures come
 * back as errors that name the file or program concerned.
 */
#include "engine/project/project.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/encoding/marshaler.h"
#include "common/workspace/initialize.h"
#include "common/workspace/project_schema.h"
#include "engine/project/files.h"
#include "engine/secrets/crypter.h"

namespace kestro::engine::project {
namespace {

// Directories usually pass the X_OK test too, so the regular file test is needed to refuse them.
bool IsExecutableFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// An absent member and one of another type both give an empty string.
std::string StringMember(const encoding::Tree& tree, const char* key) {
  auto it = tree.find(key);
  return it != tree.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::filesystem::path> FindProjectDir(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return Errorf("resolving %s: %s", start.string(), ec.message());
  // Removes "." and ".." first, because parent_path works on the text: the parent of "/a/b/.."
  // would be "/a/b", not "/".
  dir = dir.lexically_normal();
  for (std::filesystem::path at = dir;; at = at.parent_path()) {
    if (std::filesystem::exists(at / kProjectFileName, ec)) return at;
    // The root is its own parent, so without this test the loop would not end. The root itself has
    // been searched by then.
    if (at == at.root_path() || at.empty()) break;
  }
  return Errorf("no %s found in %s or any of its parents", std::string(kProjectFileName),
                dir.string());
}

Result<Project> ParseProject(std::string_view text, const std::filesystem::path& dir) {
  const std::string file = (dir / kProjectFileName).string();
  // Comes before ProjectSchema() is used, and a failure to initialize is returned as it is.
  if (Error err = workspace::Initialize()) return err;
  Result<encoding::Tree> tree = encoding::YAML.Unmarshal(text);
  if (!tree.ok()) return Errorf("%s: %w", file, tree.error());
  if (Error err = workspace::ProjectSchema().Validate(*tree)) {
    return Errorf("%s is not a valid project file: %w", file, err);
  }
  Project project;
  project.dir = dir;
  project.name = StringMember(*tree, "name");
  if (!secrets::IsSafeName(project.name)) {
    return Errorf("%s: the project name %q cannot name a directory", file, project.name);
  }
  // Both forms of the member end up as one string: `runtime: cpp` and `runtime: {name: cpp}` each
  // give "cpp".
  const encoding::Tree& runtime = (*tree)["runtime"];
  project.runtime =
      runtime.is_string() ? runtime.get<std::string>() : StringMember(runtime, "name");
  project.main = StringMember(*tree, "main");
  project.description = StringMember(*tree, "description");
  project.stack_config_dir = dir;
  if (std::string sub = StringMember(*tree, "stackConfigDir"); !sub.empty()) {
    std::filesystem::path rel(sub);
    if (rel.is_absolute()) return Errorf("%s: stackConfigDir must be a relative path", file);
    // With `dir` "/p" and a value of "./stacks" this gives "/p/stacks".
    project.stack_config_dir = (dir / rel).lexically_normal();
  }
  return project;
}

Result<Project> LoadProject(const std::filesystem::path& dir) {
  Result<std::string> text = ReadFile(dir / kProjectFileName);
  if (!text.ok()) return text.error();
  return ParseProject(*text, dir);
}

Result<std::filesystem::path> FindProgram(const Project& project) {
  if (project.main.empty()) {
    return Errorf("%s names no program: set main to the program's executable",
                  (project.dir / kProjectFileName).string());
  }
  const std::filesystem::path main(project.main);
  if (project.main.find('/') != std::string::npos) {
    // A relative `main` is joined to the project directory, not the working directory:
    // "./sub/prog" in "/p" becomes "/p/sub/prog" once normalized.
    const std::filesystem::path path = main.is_absolute() ? main : project.dir / main;
    if (IsExecutableFile(path)) return path.lexically_normal();
    return Errorf("the program %s is not an executable file", path.string());
  }
  if (IsExecutableFile(project.dir / main)) return project.dir / main;
  // An unset PATH is handled as an empty one, which still has one empty entry to try.
  std::string_view path_var = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  while (true) {
    const size_t colon = path_var.find(':');
    // When no colon is left, substr takes the whole rest. "/a::/b" gives "/a", then an empty
    // entry, then "/b", and the loop ends.
    std::string_view entry = path_var.substr(0, colon);
    // An empty entry of PATH means the working directory.
    const std::filesystem::path candidate =
        (entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry)) / main;
    // PATH entries may be relative, so the result is made absolute and stays valid if the working
    // directory changes.
    if (IsExecutableFile(candidate)) return std::filesystem::absolute(candidate);
    if (colon == std::string_view::npos) break;
    path_var.remove_prefix(colon + 1);
  }
  return Errorf("the program %q was found neither in %s nor on PATH", project.main,
                project.dir.string());
}

}  // namespace kestro::engine::project
