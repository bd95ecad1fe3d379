// The program's entry: the run driver.
//
//   int main() {
//     kestro::Run([](kestro::Context& ctx) -> kestro::Error {
//       auto bucket = ...;                    // declare resources
//       ctx.Export("bucketID", bucket->ID());
//       return kestro::Error();
//     });
//   }
//
// `Run` reads the run information the engine put in the environment, answers the engine's query
// for the required plug-ins, validates, connects (the `Context`), registers the stack resource,
// runs the body, registers the exports as the stack's outputs, waits for every outstanding call
// and output, reports a failure to the engine's log, and ends the process with status 32 on any
// failure. It returns only on success (status 0 is then the caller's `return 0`).
#ifndef KESTRO_KESTRO_RUN_H_
#define KESTRO_KESTRO_RUN_H_

#include <functional>
#include <source_location>
#include <vector>

#include "common/util/errors.h"
#include "kestro/context.h"
#include "kestro/run_info.h"
#include "kestro_runtime_export.h"

namespace kestro {

// The program body: runs once on the main task with the run's context. Returning an error, or
// ending with an exception (a missing required setting, see config::Require, or any other
// std::exception, whose what() becomes the error), fails the run.
using RunFunc = std::function<Error(Context&)>;

// Changes the run information after it is read from the environment (tests use it to supply
// mocks).
using RunOption = std::function<void(RunInfo&)>;

// The exit status of every failed run.
inline constexpr int kRunFailedExitStatus = 32;

// Runs the program; ends the process with status 32 on failure, returns on success.
KESTRO_RUNTIME_EXPORT void Run(RunFunc body, std::vector<RunOption> options = {},
                               std::source_location caller = std::source_location::current());

// Runs `body` against an existing context: registers the stack, runs the body, registers the
// exports and waits. Returns the combined error of the body and the stack outputs ("1 error
// occurred: ..."), or the final wait's error alone when that failed.
[[nodiscard]] KESTRO_RUNTIME_EXPORT Error
RunWithContext(Context& ctx, const RunFunc& body,
               std::source_location caller = std::source_location::current());

namespace internal {
// The start-up work that runs once before any body: the value families, the generated packages'
// registrations, the resource-references switch and the shared utilities' tables. Returns the
// first failure. Run and RunWithContext do it themselves (all but the switches once the stack's
// registration is under way).
[[nodiscard]] KESTRO_RUNTIME_EXPORT Error StartUp();
}  // namespace internal

}  // namespace kestro

#endif  // KESTRO_KESTRO_RUN_H_
