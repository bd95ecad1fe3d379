// Ending the process with an error message.
//
// Example:
//   if (kestro::Error err = LoadProject(); err) cmdutil::Exit(err);
#ifndef KESTRO_COMMON_UTIL_CMDUTIL_EXIT_H_
#define KESTRO_COMMON_UTIL_CMDUTIL_EXIT_H_

#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "kestro_cmdutil_export.h"

namespace kestro::util::cmdutil {

// Writes `message` (as it is: a "%" in it is not a format verb) as an error diagnostic through
// `Diag()`, then ends the process with exit code -1 (255 as the parent sees it). Output buffered
// in the standard streams is flushed; no destructor or exit handler runs.
[[noreturn]] KESTRO_CMDUTIL_EXPORT void ExitError(std::string_view message);

// `ExitError(ExitMessage(err))`.
[[noreturn]] KESTRO_CMDUTIL_EXPORT void Exit(const Error& err);

// The message `Exit` writes for `err`: the message of the only member of a combined error of
// one, "<n> errors occurred:" followed by "\n    <i>) <message>" for each member of a combined
// error of n, else the error's own message.
[[nodiscard]] KESTRO_CMDUTIL_EXPORT std::string ExitMessage(const Error& err);

}  // namespace kestro::util::cmdutil

#endif  // KESTRO_COMMON_UTIL_CMDUTIL_EXIT_H_
