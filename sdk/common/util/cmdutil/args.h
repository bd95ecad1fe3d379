// Checks of a command's positional arguments for command-line commands.
//
// A check receives the command and the arguments left after its options. With the command
// library, let the command keep its extra arguments and run the check from its callback:
//
//   CLI::App app{"Shows the stack's outputs", "outputs"};
//   app.allow_extras();
//   app.callback([&] { (void)cmdutil::NoArgs(app, app.remaining()); });
#ifndef KESTRO_COMMON_UTIL_CMDUTIL_ARGS_H_
#define KESTRO_COMMON_UTIL_CMDUTIL_ARGS_H_

#include <functional>
#include <string>
#include <vector>

#include "common/util/errors.h"
#include "kestro_cmdutil_export.h"

namespace CLI {
class App;
}  // namespace CLI

namespace kestro::util::cmdutil {

// Checks the positional arguments `args` of `cmd`; returns why they are not acceptable.
using PositionalArgs =
    std::function<Error(const CLI::App& cmd, const std::vector<std::string>& args)>;

// A check that runs `validator` and, when it fails, prints the command's help to standard output
// (a failure to do so is ignored) and ends the process with `Exit` of the failure. It returns
// only on success, and then gives success.
//
// REQUIRES: `validator` is set.
[[nodiscard]] KESTRO_CMDUTIL_EXPORT PositionalArgs ArgsFunc(PositionalArgs validator);

// `ArgsFunc` of a check that accepts no argument at all.
KESTRO_CMDUTIL_EXPORT extern const PositionalArgs NoArgs;

}  // namespace kestro::util::cmdutil

#endif  // KESTRO_COMMON_UTIL_CMDUTIL_ARGS_H_
