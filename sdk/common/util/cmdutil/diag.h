// The process-wide diagnostics sink of the command utilities and its colour mode.
//
// Example:
//   cmdutil::Diag().Warningf(diag::Diag{.Message = "%d resources skipped"}, skipped);
#ifndef KESTRO_COMMON_UTIL_CMDUTIL_DIAG_H_
#define KESTRO_COMMON_UTIL_CMDUTIL_DIAG_H_

#include "common/diag/colors/colors.h"
#include "common/diag/sink.h"
#include "common/util/cmdutil/term.h"
#include "kestro_cmdutil_export.h"

namespace kestro::util::cmdutil {

// Sets the command utilities' colour mode: `colors::Auto` (the initial setting), `Always`,
// `Never` or `Raw`. It is read by `GetGlobalColorization`, and so by `Diag` when it creates the
// sink. Safe to call from any thread.
KESTRO_CMDUTIL_EXPORT void SetGlobalColorization(diag::colors::Colorization mode);

// The command utilities' colour mode with `Auto` resolved: `Never` when the environment variable
// NO_COLOR is set (to anything, even the empty string) or the session is not interactive
// (`InteractiveTerminal`), else `Always`. Any other setting is returned unchanged.
[[nodiscard]] KESTRO_CMDUTIL_EXPORT diag::colors::Colorization GetGlobalColorization(
    const TerminalProbes& probes = ProcessProbes());

// The process-wide sink: standard output and standard error in the colour mode of
// `GetGlobalColorization`, without debug diagnostics. Created on the first call (from any thread)
// and never destroyed, so it may be used until the process ends.
[[nodiscard]] KESTRO_CMDUTIL_EXPORT diag::Sink& Diag();

}  // namespace kestro::util::cmdutil

#endif  // KESTRO_COMMON_UTIL_CMDUTIL_DIAG_H_
