// The commands of `kestro`. Each returns the process's exit status: 0 on success, 1 when the
// work failed, 2 for a usage error (as the command line's parser does).
#ifndef KESTRO_ENGINE_CLI_COMMANDS_H_
#define KESTRO_ENGINE_CLI_COMMANDS_H_

#include <string>

#include "common/util/errors.h"
#include "engine/cli/stack_context.h"
#include "engine/deploy/deployment.h"
#include "kestro_cli_export.h"

namespace kestro::engine::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What `config` and `stack output` show for a secret's value unless asked to show secrets.
inline constexpr char kSecretMask[] = "[secret]";

// Writes "error: <message>" to standard error; returns kExitFailed.
KESTRO_CLI_EXPORT int ReportError(const Error& err);

// up, preview, destroy, refresh.
struct DeployFlags {
  bool yes = false;   // --yes: no confirmation
  int parallel = 0;   // --parallel: 0 means the number of cores
  bool json = false;  // --json: one JSON object per event on standard output
};
KESTRO_CLI_EXPORT int RunDeploy(Command command, const CommonFlags& common,
                                const DeployFlags& flags);

// config, config get, config set, config rm.
KESTRO_CLI_EXPORT int ConfigList(const CommonFlags& common, bool show_secrets, bool json);
KESTRO_CLI_EXPORT int ConfigGet(const CommonFlags& common, const std::string& key);
// A value from standard input: on a terminal, one line typed after a prompt (not echoed for a
// secret); otherwise everything up to the end, without one final line break.
[[nodiscard]] KESTRO_CLI_EXPORT Result<std::string> ReadValue(bool secret);
KESTRO_CLI_EXPORT int ConfigSet(const CommonFlags& common, const std::string& key,
                                const std::string& value, bool secret);
KESTRO_CLI_EXPORT int ConfigRemove(const CommonFlags& common, const std::string& key);

// stack init, ls, select, output, export, import.
KESTRO_CLI_EXPORT int StackInit(const CommonFlags& common, const std::string& name);
KESTRO_CLI_EXPORT int StackSelect(const CommonFlags& common, const std::string& name);
KESTRO_CLI_EXPORT int StackList(const CommonFlags& common);
KESTRO_CLI_EXPORT int StackOutput(const CommonFlags& common, const std::string& name,
                                  bool show_secrets, bool json);
KESTRO_CLI_EXPORT int StackExport(const CommonFlags& common, const std::string& file);
KESTRO_CLI_EXPORT int StackImport(const CommonFlags& common, const std::string& file);

}  // namespace kestro::engine::cli

#endif  // KESTRO_ENGINE_CLI_COMMANDS_H_
