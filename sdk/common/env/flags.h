// The flags that tune the tool chain, declared once at start-up.
//
// `DeclareFlags` declares all of them, in a fixed order, the first time it is called (from any
// thread; later calls return the same flags). The program's start-up calls it before the body
// runs; the accessors below call it too, so a flag is never read before its declaration.
//
// Example:
//   env::DeclareFlags();                        // at start-up
//   if (env::Experimental().Value()) { ... }    // reads KESTRO_EXPERIMENTAL now
#ifndef KESTRO_COMMON_ENV_FLAGS_H_
#define KESTRO_COMMON_ENV_FLAGS_H_

#include "common/env/var.h"
#include "kestro_env_export.h"

namespace kestro::env {

// The declared flags, in declaration order. Each reads "KESTRO_" + its short name.
struct Flags {
  const BoolValue& Experimental;                     // EXPERIMENTAL
  const BoolValue& SkipUpdateCheck;                  // SKIP_UPDATE_CHECK
  const BoolValue& Dev;                              // DEV
  const BoolValue& SkipCheckpoints;                  // SKIP_CHECKPOINTS, needs EXPERIMENTAL
  const BoolValue& DebugCommands;                    // DEBUG_COMMANDS
  const BoolValue& EnableLegacyDiff;                 // ENABLE_LEGACY_DIFF
  const BoolValue& DisableProviderPreview;           // DISABLE_PROVIDER_PREVIEW
  const BoolValue& DisableResourceReferences;        // DISABLE_RESOURCE_REFERENCES
  const BoolValue& DisableOutputValues;              // DISABLE_OUTPUT_VALUES
  const BoolValue& IgnoreAmbientPlugins;             // IGNORE_AMBIENT_PLUGINS
  const BoolValue& SkipConfirmations;                // SKIP_CONFIRMATIONS
  const StringValue& DebugGRPC;                      // DEBUG_GRPC
  const BoolValue& SelfManagedStateNoLegacyWarning;  // SELF_MANAGED_STATE_NO_LEGACY_WARNING
  const BoolValue& SelfManagedStateLegacyLayout;     // SELF_MANAGED_STATE_LEGACY_LAYOUT
};

// Declares the fourteen flags on the first call, and returns them. Thread-safe.
KESTRO_ENV_EXPORT const Flags& DeclareFlags();

// Each flag by its own name; each calls `DeclareFlags`.
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& Experimental();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& SkipUpdateCheck();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& Dev();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& SkipCheckpoints();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& DebugCommands();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& EnableLegacyDiff();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& DisableProviderPreview();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& DisableResourceReferences();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& DisableOutputValues();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& IgnoreAmbientPlugins();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& SkipConfirmations();
[[nodiscard]] KESTRO_ENV_EXPORT const StringValue& DebugGRPC();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& SelfManagedStateNoLegacyWarning();
[[nodiscard]] KESTRO_ENV_EXPORT const BoolValue& SelfManagedStateLegacyLayout();

}  // namespace kestro::env

#endif  // KESTRO_COMMON_ENV_FLAGS_H_
