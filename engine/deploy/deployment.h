// The local engine's one entry point: run a deployment program against the emulated cloud and
// report what happens as a stream of events.
//
// `RunDeployment` launches the program with the engine's environment, serves the resource monitor
// and engine services to it on 127.0.0.1, turns each registration into a step (same, create,
// update, replace, read, delete) against the stack's previous state, runs the steps in
// dependency order with up to `parallel` at once, deletes what the program no longer declares,
// and writes the stack's state after every completed step. The command line (engine/cli) and the
// display (engine/display) only build the options and consume the events.
//
// Example (what `kestro up --yes` does):
//   DeploymentOptions opts{.command = Command::kUp, .project = "bucket", .stack = "dev", ...};
//   PlainSink sink(std::cout);
//   Result<DeploymentResult> result = RunDeployment(opts, sink);
#ifndef KESTRO_ENGINE_DEPLOY_DEPLOYMENT_H_
#define KESTRO_ENGINE_DEPLOY_DEPLOYMENT_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_engine_deploy_export.h"

namespace kestro::engine {

// What the user asked for.
enum class Command {
  kUp,       // plan and apply
  kPreview,  // plan only: providers predict, nothing is changed, no state is written
  kDestroy,  // delete every resource of the stack, in reverse dependency order (no program run)
  kRefresh,  // read every resource back from its provider and update the state (no program run)
};

// "up", "preview", "destroy", "refresh": the command as the user types it.
constexpr std::string_view CommandName(Command command) {
  switch (command) {
    case Command::kUp:
      return "up";
    case Command::kPreview:
      return "preview";
    case Command::kDestroy:
      return "destroy";
    case Command::kRefresh:
      return "refresh";
  }
  return "up";
}

// What a step does to one resource.
enum class Operation { kSame, kCreate, kUpdate, kReplace, kDelete, kRead, kRefresh };

// "same", "create", "update", "replace", "delete", "read", "refresh".
constexpr std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::kSame:
      return "same";
    case Operation::kCreate:
      return "create";
    case Operation::kUpdate:
      return "update";
    case Operation::kReplace:
      return "replace";
    case Operation::kDelete:
      return "delete";
    case Operation::kRead:
      return "read";
    case Operation::kRefresh:
      return "refresh";
  }
  return "same";
}

// One changed property of an update or a replace. Values are JSON as the state holds them;
// secret values are already masked as the string "[secret]".
struct PropertyChange {
  enum class Kind { kAdded, kRemoved, kChanged };
  Kind kind;
  std::string key;           // top-level property name
  nlohmann::json old_value;  // null when added
  nlohmann::json new_value;  // null when removed; the unknown marker in a preview stays as is
  bool replaces = false;     // this change forces a replacement
};

// Counts of a finished deployment.
struct Summary {
  int created = 0, updated = 0, replaced = 0, deleted = 0, same = 0, read = 0;
  double seconds = 0;
  // Whether anything changed (false for a second `up` with nothing to do).
  bool changed() const { return created + updated + replaced + deleted > 0; }
};

// One thing that happened. Events are delivered to the sink one at a time, in order, from any
// thread (the engine serialises the calls); a sink must not block for long.
struct Event {
  enum class Kind {
    kStart,          // the deployment begins: `message` names the command and the stack
    kStepStarted,    // a step on `urn` begins (`op`, `diff` set)
    kStepFinished,   // it completed (`elapsed_seconds` set; `outputs` masked)
    kStepFailed,     // it failed: `message` says why
    kDiagnostic,     // a log message of the program (`severity`, `message`, `urn` if any)
    kProgramOutput,  // a line the program wrote (`stream` is "stdout" or "stderr")
    kOutputs,        // the stack's outputs (`outputs`, secrets masked)
    kSummary,        // the end: `summary`, and `message` with the error if it failed
  };
  Kind kind;
  std::string urn;
  std::string type;  // the resource's type token
  std::string name;  // the resource's name
  Operation op = Operation::kSame;
  std::vector<PropertyChange> diff;
  std::string severity;  // "debug", "info", "warning", "error"
  std::string stream;
  std::string message;
  double elapsed_seconds = 0;
  nlohmann::json outputs;
  Summary summary;
};

// Receives the event stream: the live terminal view, the plain lines, `--json`, and the tests.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnEvent(const Event& event) = 0;
};

// Encrypts and decrypts the stack's secret values (AES-256-GCM with the stack's key; see
// engine/secrets). The engine uses it to keep secrets encrypted in the state file.
class SecretsCrypter {
 public:
  virtual ~SecretsCrypter() = default;
  // The ciphertext of `plaintext` as printable text (base64 of nonce, ciphertext and tag).
  [[nodiscard]] virtual Result<std::string> Encrypt(std::string_view plaintext) const = 0;
  // The plaintext of a text made by Encrypt; an error when it was not made with this key or was
  // changed.
  [[nodiscard]] virtual Result<std::string> Decrypt(std::string_view ciphertext) const = 0;
};

struct DeploymentOptions {
  Command command = Command::kUp;
  std::string project;       // the project's name (from Kestro.yaml)
  std::string stack;         // the stack's name
  std::string organization;  // may be empty
  // The project's directory: the state lives in `<project_dir>/.kestro/stacks/<stack>.json`, its
  // lock beside it, and the emulated cloud's data under `<project_dir>/.kestro/data/<stack>/`.
  std::filesystem::path project_dir;
  // The program executable to launch (already found by the CLI). Unused by destroy and refresh.
  std::filesystem::path program;
  // Operations at once; also passed to the program as its parallelism. At least 1.
  int parallel = 1;
  // The stack's configuration, decrypted, keys with their namespace ("bucket:profile"), and
  // which of them are secret. Passed to the program in KESTRO_CONFIG and
  // KESTRO_CONFIG_SECRET_KEYS.
  std::map<std::string, std::string> config;
  std::set<std::string> secret_keys;
  // Encrypts secrets in the state. Required.
  std::shared_ptr<const SecretsCrypter> crypter;
};

struct DeploymentResult {
  Summary summary;
  // The stack's outputs after the run, secrets decrypted (the display masks them).
  nlohmann::json outputs = nlohmann::json::object();
  std::set<std::string> secret_outputs;
  // The program's exit status (-1 when it was not run or was killed by a signal).
  int program_exit_status = -1;
  // Empty on success; otherwise what failed (the program, a step, the state). A failed
  // deployment has still written every completed step to the state.
  Error error;
};

// Runs one deployment. Returns an error only when it could not begin (no state directory, the
// stack is locked by another process, the program cannot be started...); failures during the
// deployment are in the result's `error`, after a kSummary event.
[[nodiscard]] KESTRO_ENGINE_DEPLOY_EXPORT Result<DeploymentResult> RunDeployment(
    const DeploymentOptions& options, EventSink& sink);

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_DEPLOY_DEPLOYMENT_H_
