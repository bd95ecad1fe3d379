/*
 * Decides whether the session is interactive from TERM and the standard streams, reading both
 * through replaceable probes.
 */
#include "common/util/cmdutil/term.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace kestro::util::cmdutil {

const TerminalProbes& ProcessProbes() {
  static const TerminalProbes* probes = new TerminalProbes{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      [](int fd) { return ::isatty(fd) == 1; },
  };
  return *probes;
}

bool InteractiveTerminal(const TerminalProbes& probes) {
  if (std::optional<std::string> term = probes.lookup_env("TERM")) {
    // The cast matters: `std::tolower` is undefined for negative `char` values.
    for (char& c : *term) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (*term == "dumb") return false;
  }
  // An unset or empty TERM also gets here, leaving the decision to the two descriptors.
  return probes.is_terminal(STDIN_FILENO) && probes.is_terminal(STDOUT_FILENO);
}

}  // namespace kestro::util::cmdutil
