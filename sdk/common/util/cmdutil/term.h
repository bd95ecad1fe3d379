// Terminal detection for the command utilities.
//
// Example:
//   if (cmdutil::InteractiveTerminal()) PromptForConfirmation();
#ifndef KESTRO_COMMON_UTIL_CMDUTIL_TERM_H_
#define KESTRO_COMMON_UTIL_CMDUTIL_TERM_H_

#include <functional>
#include <optional>
#include <string>

#include "kestro_cmdutil_export.h"

namespace kestro::util::cmdutil {

// What terminal detection reads from the process. Tests pass their own.
struct TerminalProbes {
  // The value of an environment variable; nullopt when it is not set.
  std::function<std::optional<std::string>(const char* name)> lookup_env;
  // Whether a file descriptor refers to a terminal.
  std::function<bool(int fd)> is_terminal;
};

// The probes of this process: its environment and isatty(3). Safe to use from any thread.
[[nodiscard]] KESTRO_CMDUTIL_EXPORT const TerminalProbes& ProcessProbes();

// Whether the session is interactive: false when the environment variable TERM is "dumb" (in any
// case), otherwise true exactly when both standard input and standard output are terminals.
//
// REQUIRES: both members of `probes` are set.
[[nodiscard]] KESTRO_CMDUTIL_EXPORT bool InteractiveTerminal(
    const TerminalProbes& probes = ProcessProbes());

}  // namespace kestro::util::cmdutil

#endif  // KESTRO_COMMON_UTIL_CMDUTIL_TERM_H_
