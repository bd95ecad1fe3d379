// What the command line needs from a stack's state besides deployments.
//
//   Result<StackOutputs> outs = ReadStackOutputs(project_dir, "dev", *crypter);
//   Result<std::string> text = ExportStack(project_dir, "dev");      // secrets stay encrypted
//   Error err = ImportStack(project_dir, "dev", text);                // checked, then written
//   Result<std::vector<std::string>> stacks = ListStacks(project_dir);
#ifndef KESTRO_ENGINE_STATE_STACK_TOOLS_H_
#define KESTRO_ENGINE_STATE_STACK_TOOLS_H_

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "engine/deploy/deployment.h"
#include "kestro_engine_state_export.h"

namespace kestro::engine {

struct StackOutputs {
  // The outputs by name, secrets decrypted to their plain values.
  nlohmann::json values = nlohmann::json::object();
  // The names of the outputs that are secret (the display masks them).
  std::set<std::string> secret;
};

// The stack's outputs after its last deployment; empty when the stack has no state.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Result<StackOutputs> ReadStackOutputs(
    const std::filesystem::path& project_dir, const std::string& stack,
    const SecretsCrypter& crypter);

// The state file's text, secrets still encrypted; an error when the stack has no state.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Result<std::string> ExportStack(
    const std::filesystem::path& project_dir, const std::string& stack);

// Replaces the stack's state with `text` (as ExportStack gives it) after checking it: a known
// version, no duplicate URN, no dependency, parent or provider outside it. Takes the stack's lock
// while writing, so it fails while a deployment runs.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Error ImportStack(const std::filesystem::path& project_dir,
                                                           const std::string& stack,
                                                           std::string_view text);

// The stacks of the project that have a state, sorted.
[[nodiscard]] KESTRO_ENGINE_STATE_EXPORT Result<std::vector<std::string>> ListStacks(
    const std::filesystem::path& project_dir);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_STATE_STACK_TOOLS_H_
