// Where stack states live: a small storage interface and its default, a directory.
//
// The directory backend keeps `<project_dir>/.kestro/stacks/<stack>.json` and, while a
// deployment runs, the lock `<stack>.lock` beside it. A write goes to a temporary file that is
// flushed to disk and renamed over the state, after which the directory is flushed too: a reader
// (or a crash) sees the old state or the new one, never a mix. The lock is an advisory `flock`
// on the lock file, which holds the holder's PID; a process that dies releases it with its file
// descriptors, so a lock left by a dead process is simply taken over.
#ifndef KESTRO_ENGINE_STATE_STORAGE_H_
#define KESTRO_ENGINE_STATE_STORAGE_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_engine_state_export.h"

namespace kestro::engine {

// Held while a deployment changes a stack; releasing it (destroying it) unlocks the stack.
class StackLock {
 public:
  virtual ~StackLock() = default;
};

class StateStorage {
 public:
  virtual ~StateStorage() = default;
  // The state's text, or nothing when the stack has no state.
  [[nodiscard]] virtual Result<std::optional<std::string>> Read(const std::string& stack) = 0;
  // Replaces the state atomically with `text`.
  [[nodiscard]] virtual Error Write(const std::string& stack, std::string_view text) = 0;
  // Locks the stack for one deployment, or fails naming the process that holds it.
  [[nodiscard]] virtual Result<std::unique_ptr<StackLock>> Lock(const std::string& stack) = 0;
  // The stacks that have a state, sorted.
  [[nodiscard]] virtual Result<std::vector<std::string>> List() = 0;
};

// The directory backend rooted at `<project_dir>/.kestro/stacks`.
KESTRO_ENGINE_STATE_EXPORT std::unique_ptr<StateStorage> NewDirectoryStorage(
    const std::filesystem::path& project_dir);

// Whether `stack` may name a stack: 1 to 100 of [A-Za-z0-9_.-], not beginning with ".".
KESTRO_ENGINE_STATE_EXPORT bool IsValidStackName(std::string_view stack);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_STATE_STORAGE_H_
