// The start-up of the workspace settings.
//
// Example (the deployment program's start-up, before the body runs):
//   if (kestro::Error err = kestro::workspace::Initialize()) {
//     // end the program with err's message
//   }
#ifndef KESTRO_COMMON_WORKSPACE_INITIALIZE_H_
#define KESTRO_COMMON_WORKSPACE_INITIALIZE_H_

#include "common/util/errors.h"
#include "kestro_workspace_export.h"

namespace kestro::workspace {

// Runs the start-up steps of the workspace settings, each once per process, in order:
//   1. the plug-in download overrides are parsed from the build-time setting
//      (failure: "error parsing `pluginDownloadURLOverrides`: %w");
//   2. the project schema is compiled from "blob://project.json" (failure: the compile error);
//   3. the plug-in settings are read (KESTRO_ENABLE_LEGACY_PLUGIN_SEARCH) and their expressions
//      compiled;
//   4. the source-control expressions are compiled;
//   5. the marshaler of every project-file extension is entered in encoding::Marshalers().
// Returns the first failure, which must end the program before its body runs; later calls
// return the same result. Safe to call from any thread.
[[nodiscard]] KESTRO_WORKSPACE_EXPORT Error Initialize();

}  // namespace kestro::workspace

#endif  // KESTRO_COMMON_WORKSPACE_INITIALIZE_H_
