/*
 * Declares the tool chain's flags once and hands out references to them. Declare creates each flag
 * through Bool or String and gathers the references in one Flags object. DeclareFlags keeps that
 * object in a local static, and each accessor goes through it, so the first call to any accessor
 * declares the whole set. Accessors return the flag object rather than its current value, which
 * the caller reads from it.
 */
#include "common/env/flags.h"

namespace kestro::env {
namespace {

// Runs only as the initializer of the static in DeclareFlags; a second call would declare the
// flags again. The result holds references, so the declared objects must outlive it.
const Flags* Declare() {
  // Each declaration is its own statement so that the list's order is the order written here.
  const BoolValue& experimental = Bool("EXPERIMENTAL", "Enable experimental options and commands");
  const BoolValue& skip_update_check =
      Bool("SKIP_UPDATE_CHECK", "Disable checking for a new version of kestro");
  const BoolValue& dev = Bool("DEV", "Enable features for hacking on kestro itself");
  // Needs takes the local `experimental`, so that flag has to be declared above this one. Calling
  // Experimental() here instead would re-enter DeclareFlags while its static is still being
  // initialized, which is undefined behaviour.
  const BoolValue& skip_checkpoints =
      Bool("SKIP_CHECKPOINTS",
           "Experimental flag to skip saving state checkpoints and only save the final "
           "deployment. See #10668",
           Needs(experimental));
  const BoolValue& debug_commands =
      Bool("DEBUG_COMMANDS", "List commands helpful for debugging kestro itself");
  const BoolValue& enable_legacy_diff = Bool("ENABLE_LEGACY_DIFF", "");
  const BoolValue& disable_provider_preview = Bool("DISABLE_PROVIDER_PREVIEW", "");
  const BoolValue& disable_resource_references = Bool("DISABLE_RESOURCE_REFERENCES", "");
  const BoolValue& disable_output_values = Bool("DISABLE_OUTPUT_VALUES", "");
  const BoolValue& ignore_ambient_plugins =
      Bool("IGNORE_AMBIENT_PLUGINS", "Discover additional plugins by examining the $PATH");
  // Adjacent literals join into one string, so the description breaks only at its \n escapes, not
  // where the source wraps.
  const BoolValue& skip_confirmations = Bool(
      "SKIP_CONFIRMATIONS",
      "Whether or not confirmation prompts should be skipped. This should be used by pass any "
      "requirement\n"
      "that a --yes parameter has been set for non-interactive scenarios.\n"
      "\n"
      "This should NOT be used to bypass protections for destructive operations, such as those "
      "that will\n"
      "fail without a --force parameter.");
  // The one String flag: its value is a log file name, not an on/off switch.
  const StringValue& debug_grpc =
      String("DEBUG_GRPC",
             "Enables debug tracing of Kestro gRPC internals.\n"
             "The variable should be set to the log file to which gRPC debug traces will be sent.");
  const BoolValue& self_managed_state_no_legacy_warning =
      Bool("SELF_MANAGED_STATE_NO_LEGACY_WARNING",
           "Disables the warning about legacy stack files mixed with project-scoped stack files.");
  const BoolValue& self_managed_state_legacy_layout =
      Bool("SELF_MANAGED_STATE_LEGACY_LAYOUT",
           "Uses the legacy layout for new buckets, which currently default to project-scoped "
           "stacks.");
  // Designated initializers must follow the member order of Flags, so a new flag goes in the same
  // position in both places. Leaving one out does not compile, since a reference member must be
  // bound.
  return new Flags{
      .Experimental = experimental,
      .SkipUpdateCheck = skip_update_check,
      .Dev = dev,
      .SkipCheckpoints = skip_checkpoints,
      .DebugCommands = debug_commands,
      .EnableLegacyDiff = enable_legacy_diff,
      .DisableProviderPreview = disable_provider_preview,
      .DisableResourceReferences = disable_resource_references,
      .DisableOutputValues = disable_output_values,
      .IgnoreAmbientPlugins = ignore_ambient_plugins,
      .SkipConfirmations = skip_confirmations,
      .DebugGRPC = debug_grpc,
      .SelfManagedStateNoLegacyWarning = self_managed_state_no_legacy_warning,
      .SelfManagedStateLegacyLayout = self_managed_state_legacy_layout,
  };
}

}  // namespace

const Flags& DeclareFlags() {
  // A function-local static: declared on first use, exactly once, whatever the order in which
  // other start-up code runs.
  static const Flags* const flags = Declare();
  // The pointer is static but the object lives on the heap and is not deleted here, so references
  // stay usable even in code that runs during program exit.
  return *flags;
}

// A new flag needs a declaration and an initializer in Declare, an accessor here, and a member and
// a prototype in flags.h.
const BoolValue& Experimental() { return DeclareFlags().Experimental; }
const BoolValue& SkipUpdateCheck() { return DeclareFlags().SkipUpdateCheck; }
const BoolValue& Dev() { return DeclareFlags().Dev; }
const BoolValue& SkipCheckpoints() { return DeclareFlags().SkipCheckpoints; }
const BoolValue& DebugCommands() { return DeclareFlags().DebugCommands; }
const BoolValue& EnableLegacyDiff() { return DeclareFlags().EnableLegacyDiff; }
const BoolValue& DisableProviderPreview() { return DeclareFlags().DisableProviderPreview; }
const BoolValue& DisableResourceReferences() { return DeclareFlags().DisableResourceReferences; }
const BoolValue& DisableOutputValues() { return DeclareFlags().DisableOutputValues; }
const BoolValue& IgnoreAmbientPlugins() { return DeclareFlags().IgnoreAmbientPlugins; }
const BoolValue& SkipConfirmations() { return DeclareFlags().SkipConfirmations; }
const StringValue& DebugGRPC() { return DeclareFlags().DebugGRPC; }
const BoolValue& SelfManagedStateNoLegacyWarning() {
  return DeclareFlags().SelfManagedStateNoLegacyWarning;
}
const BoolValue& SelfManagedStateLegacyLayout() {
  return DeclareFlags().SelfManagedStateLegacyLayout;
}

}  // namespace kestro::env
