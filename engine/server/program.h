// Launching the deployment program: a child process with the engine's environment, its output
// read line by line.
#ifndef KESTRO_ENGINE_SERVER_PROGRAM_H_
#define KESTRO_ENGINE_SERVER_PROGRAM_H_

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_engine_server_export.h"

namespace kestro::engine {

struct ProgramLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // Variables set for the program on top of the engine's own environment (which it inherits,
  // less these names and KESTRO_PLUGINS).
  std::map<std::string, std::string> env;
  std::filesystem::path working_dir;  // empty: the engine's
};

// How a program ended.
struct ProgramExit {
  int status = -1;  // the exit status; -1 when killed by a signal
  int signal = 0;   // the signal that killed it, or 0
};

// A running program. Its standard output and error are read on two threads of their own; each
// complete line (without its newline; a last line without one counts too) goes to `on_line` with
// "stdout" or "stderr", one call at a time per stream.
class KESTRO_ENGINE_SERVER_EXPORT RunningProgram {
 public:
  using LineHandler = std::function<void(std::string_view stream, std::string line)>;
  // The longest line passed to a LineHandler; a longer one arrives in pieces of this size.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  // Starts the program directly (no shell: arguments are data).
  [[nodiscard]] static Result<std::unique_ptr<RunningProgram>> Start(const ProgramLaunch& launch,
                                                                     LineHandler on_line);
  // Kills the program if it still runs, and reaps it.
  ~RunningProgram();

  // Waits for the program to end and for its output to be read.
  ProgramExit Wait();

 private:
  RunningProgram() = default;

  pid_t pid_ = -1;
  bool reaped_ = false;
  ProgramExit exit_;
  std::thread out_reader_, err_reader_;
};

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_SERVER_PROGRAM_H_
