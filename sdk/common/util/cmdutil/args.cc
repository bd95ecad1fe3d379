/*
 * Wraps argument validators so that a rejected command line ends the process instead of returning
 * an error. On failure the help goes to standard output first, then `Exit` reports the validator's
 * error.
 */
#include "common/util/cmdutil/args.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <utility>

#include "common/diag/writer.h"
#include "common/util/cmdutil/exit.h"
#include "common/util/contract/contract.h"

namespace kestro::util::cmdutil {
namespace {

// An exception from formatting the help becomes an `Error`, so the caller can discard it and still
// reach `Exit`.
Error PrintHelp(const CLI::App& cmd) {
  std::string help;
  try {
    help = cmd.help();
  } catch (const std::exception& e) {
    return NewError(e.what());
  }
  return diag::FdWriter(STDOUT_FILENO).Write(help);
}

Error RejectArguments(const CLI::App& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return Error();
  // Only the first argument is quoted: "extra", "more" reports "extra".
  return Errorf("command %q accepts no arguments, got %q", cmd.get_name(), args.front());
}

}  // namespace

PositionalArgs ArgsFunc(PositionalArgs validator) {
  // Checked when the check is built, so an empty validator aborts here and not at its first use.
  contract::Requiref(validator != nullptr, "validator", "must not be nil");
  return [validator = std::move(validator)](const CLI::App& cmd,
                                            const std::vector<std::string>& args) -> Error {
    if (Error err = validator(cmd, args)) {
      contract::IgnoreError(PrintHelp(cmd));
      Exit(err);
    }
    return Error();
  };
}

const PositionalArgs NoArgs = ArgsFunc(RejectArguments);

}  // namespace kestro::util::cmdutil
