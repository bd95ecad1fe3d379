// The project file, `Kestro.yaml`: what the project is called and which program it runs.
//
// Example:
//   Result<Project> project = LoadProject(FindProjectDir(cwd));
//   Result<std::filesystem::path> program = FindProgram(*project);
#ifndef KESTRO_ENGINE_PROJECT_PROJECT_H_
#define KESTRO_ENGINE_PROJECT_PROJECT_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "kestro_project_export.h"

namespace kestro::engine::project {

// The project file's name.
inline constexpr std::string_view kProjectFileName = "Kestro.yaml";

struct Project {
  std::string name{};           // a name for paths and configuration namespaces
  std::string runtime{};        // the runtime's name (a string, or the "name" of an object)
  std::string main{};           // the program executable: a path relative to the project, or a name
  std::string description{};    // may be empty
  std::filesystem::path dir{};  // the directory holding the project file
  std::filesystem::path
      stack_config_dir{};  // where the stacks' settings files are (`dir` by default)
};

// The nearest directory at or above `start` that holds a project file.
// Fails with "no Kestro.yaml found in %s or any of its parents" when there is none.
[[nodiscard]] KESTRO_PROJECT_EXPORT Result<std::filesystem::path> FindProjectDir(
    const std::filesystem::path& start);

// The project of the project file in `dir`, checked against the project schema. A project whose
// name cannot name a directory ("." or "..", or one starting with ".") is refused too.
[[nodiscard]] KESTRO_PROJECT_EXPORT Result<Project> LoadProject(const std::filesystem::path& dir);

// The same from the file's text (`dir` is where relative paths are resolved).
[[nodiscard]] KESTRO_PROJECT_EXPORT Result<Project> ParseProject(std::string_view text,
                                                                 const std::filesystem::path& dir);

// The program to launch. A `main` that holds a "/" is a path relative to the project directory;
// a plain name is looked for in the project directory, then on PATH. Fails when no executable
// file is found, saying where it looked.
[[nodiscard]] KESTRO_PROJECT_EXPORT Result<std::filesystem::path> FindProgram(
    const Project& project);

}  // namespace kestro::engine::project

#endif  // KESTRO_ENGINE_PROJECT_PROJECT_H_
