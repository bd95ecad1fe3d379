/*
 * Holds the process-wide colour mode and the sink that uses it. `SetGlobalColorization` stores the
 * mode under a mutex, `GetGlobalColorization` resolves it, and `Diag` reads the result once, when
 * it creates the sink.
 */
#include "common/util/cmdutil/diag.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "common/diag/writer.h"

namespace kestro::util::cmdutil {
namespace {

namespace colors = diag::colors;

struct GlobalColorization {
  std::mutex mu;
  colors::Colorization mode = colors::Auto;
};

// Allocated once and never deleted, so the mutex stays usable while static destructors run.
GlobalColorization& Global() {
  static GlobalColorization* global = new GlobalColorization();
  return *global;
}

}  // namespace

void SetGlobalColorization(colors::Colorization mode) {
  GlobalColorization& global = Global();
  std::lock_guard lock(global.mu);
  global.mode = std::move(mode);
}

colors::Colorization GetGlobalColorization(const TerminalProbes& probes) {
  // The mode is copied out so that the probes are called without the lock held.
  colors::Colorization mode;
  {
    GlobalColorization& global = Global();
    std::lock_guard lock(global.mu);
    mode = global.mode;
  }
  // An explicit mode wins over both NO_COLOR and the terminal check.
  if (mode != colors::Auto) return mode;
  if (probes.lookup_env("NO_COLOR").has_value() || !InteractiveTerminal(probes)) {
    return colors::Never;
  }
  return colors::Always;
}

// The colour mode is fixed by the first call, so `SetGlobalColorization` has to run before it to
// affect this sink.
diag::Sink& Diag() {
  // A function-local static is initialised once, under the compiler's own lock.
  static diag::Sink* sink =
      diag::DefaultSink(std::make_shared<diag::FdWriter>(STDOUT_FILENO),
                        std::make_shared<diag::FdWriter>(STDERR_FILENO),
                        diag::FormatOptions{.Color = GetGlobalColorization(), .Debug = false})
          .release();
  return *sink;
}

}  // namespace kestro::util::cmdutil
