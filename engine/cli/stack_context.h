// What every command works on: the project, the stack chosen for it and the stack's settings.
#ifndef KESTRO_ENGINE_CLI_STACK_CONTEXT_H_
#define KESTRO_ENGINE_CLI_STACK_CONTEXT_H_

#include <filesystem>
#include <memory>
#include <string>

#include "common/util/result.h"
#include "engine/project/project.h"
#include "engine/project/stack_settings.h"
#include "engine/secrets/crypter.h"
#include "kestro_cli_export.h"

namespace kestro::engine::cli {

// The options every command takes.
struct CommonFlags {
  std::string cwd;    // --cwd: where to look for the project (the working directory if empty)
  std::string stack;  // --stack: the stack (the selected one, else "dev", if empty)
};

// The stack used when none is given or selected.
inline constexpr char kDefaultStack[] = "dev";

struct KESTRO_CLI_EXPORT StackContext {
  project::Project project;
  std::string stack;
  project::StackSettings settings;

  // `<project>/.kestro`, and the stack's state file in it.
  std::filesystem::path StateDir() const { return project.dir / ".kestro"; }
  std::filesystem::path StateFile() const { return StateDir() / "stacks" / (stack + ".json"); }
  // Whether the stack exists: it has a settings file or a state.
  bool Exists() const;
  // The stack's crypter (its key created on first use).
  [[nodiscard]] Result<std::shared_ptr<const secrets::AesGcmCrypter>> Crypter() const;
};

// The project found from `flags.cwd` and the stack of `flags` (or the selected one, or "dev").
// With `must_exist`, a stack without settings or state is refused with a message that says how to
// create it.
[[nodiscard]] KESTRO_CLI_EXPORT Result<StackContext> OpenStack(const CommonFlags& flags,
                                                               bool must_exist);

// The project alone (for commands about all stacks).
[[nodiscard]] KESTRO_CLI_EXPORT Result<project::Project> OpenProject(const CommonFlags& flags);

// The stack selected with `stack init` or `stack select`, or "dev".
[[nodiscard]] KESTRO_CLI_EXPORT std::string SelectedStack(const project::Project& project);
[[nodiscard]] KESTRO_CLI_EXPORT Error SelectStack(const project::Project& project,
                                                  const std::string& stack);

}  // namespace kestro::engine::cli

#endif  // KESTRO_ENGINE_CLI_STACK_CONTEXT_H_
