/*
 * Checks the declared flags against a table, then reads two of them through map stores. The first
 * test compares the struct returned by DeclareFlags with the process-wide list from Variables, so
 * a flag that is renamed, reordered or given another prerequisite must be changed in the table
 * too. The other tests bind copies of flags to a MapStore, which keeps their results independent
 * of the environment the test runs in.
 */
#include "common/env/flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestro::env {
namespace {

TEST(FlagsTest, DeclaresTheFourteenFlagsInOrderOnce) {
  // Concurrent first calls must agree on one set of declarations.
  std::vector<const Flags*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, and the slots are read after the joins, so they need
    // no lock.
    threads.emplace_back([&seen, i] { seen[i] = &DeclareFlags(); });
  }
  for (std::thread& t : threads) t.join();
  const Flags& flags = DeclareFlags();
  for (const Flags* f : seen) EXPECT_EQ(f, &flags);

  struct Want {
    const Value* value;
    std::string name;
    std::string type;
    // Compared by address: a prerequisite is the declared flag itself, not a copy with the same
    // name.
    std::vector<const BoolValue*> requires_;
  };
  const std::vector<Want> want = {
      {&flags.Experimental, "KESTRO_EXPERIMENTAL", "bool", {}},
      {&flags.SkipUpdateCheck, "KESTRO_SKIP_UPDATE_CHECK", "bool", {}},
      {&flags.Dev, "KESTRO_DEV", "bool", {}},
      {&flags.SkipCheckpoints, "KESTRO_SKIP_CHECKPOINTS", "bool", {&flags.Experimental}},
      {&flags.DebugCommands, "KESTRO_DEBUG_COMMANDS", "bool", {}},
      {&flags.EnableLegacyDiff, "KESTRO_ENABLE_LEGACY_DIFF", "bool", {}},
      {&flags.DisableProviderPreview, "KESTRO_DISABLE_PROVIDER_PREVIEW", "bool", {}},
      {&flags.DisableResourceReferences, "KESTRO_DISABLE_RESOURCE_REFERENCES", "bool", {}},
      {&flags.DisableOutputValues, "KESTRO_DISABLE_OUTPUT_VALUES", "bool", {}},
      {&flags.IgnoreAmbientPlugins, "KESTRO_IGNORE_AMBIENT_PLUGINS", "bool", {}},
      {&flags.SkipConfirmations, "KESTRO_SKIP_CONFIRMATIONS", "bool", {}},
      {&flags.DebugGRPC, "KESTRO_DEBUG_GRPC", "string", {}},
      {&flags.SelfManagedStateNoLegacyWarning,
       "KESTRO_SELF_MANAGED_STATE_NO_LEGACY_WARNING",
       "bool",
       {}},
      {&flags.SelfManagedStateLegacyLayout, "KESTRO_SELF_MANAGED_STATE_LEGACY_LAYOUT", "bool", {}},
  };

  // The declarations are entered in the process-wide list one after another, in this order.
  const std::vector<const Var*> vars = Variables();
  // The list is shared by the whole process, so flags declared elsewhere may stand before or after
  // these; the search finds where this run starts.
  const auto first = std::find(vars.begin(), vars.end(), &flags.Experimental.Var());
  ASSERT_NE(first, vars.end());
  // Keeps first[i] inside the list in the loop below: for 14 rows, at least 14 entries must remain
  // from first on.
  ASSERT_GE(vars.end() - first, static_cast<ptrdiff_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const Var& var = *first[static_cast<ptrdiff_t>(i)];
    EXPECT_EQ(&var, &want[i].value->Var());
    EXPECT_EQ(&var.Value(), want[i].value);
    EXPECT_EQ(var.Name(), want[i].name);
    EXPECT_EQ(var.Requires(), want[i].requires_);
    // Type is not part of the Value interface, so the concrete class has to be found first; a row
    // that is not a BoolValue is taken to be a StringValue.
    const auto* as_bool = dynamic_cast<const BoolValue*>(want[i].value);
    const auto* as_string = dynamic_cast<const StringValue*>(want[i].value);
    EXPECT_EQ(as_bool ? as_bool->Type() : as_string->Type(), want[i].type);
  }
  EXPECT_EQ(flags.Experimental.Var().Description(), "Enable experimental options and commands");
  EXPECT_EQ(flags.EnableLegacyDiff.Var().Description(), "");
  EXPECT_EQ(flags.SkipConfirmations.Var().Description(),
            "Whether or not confirmation prompts should be skipped. This should be used by pass "
            "any requirement\nthat a --yes parameter has been set for non-interactive "
            "scenarios.\n\nThis should NOT be used to bypass protections for destructive "
            "operations, such as those that will\nfail without a --force parameter.");

  // The accessors name the same declarations.
  EXPECT_EQ(&Experimental(), &flags.Experimental);
  EXPECT_EQ(&SkipCheckpoints(), &flags.SkipCheckpoints);
  EXPECT_EQ(&DebugGRPC(), &flags.DebugGRPC);
  EXPECT_EQ(&SelfManagedStateLegacyLayout(), &flags.SelfManagedStateLegacyLayout);
}

TEST(FlagsTest, SkipCheckpointsNeedsExperimental) {
  const MapStore alone({{"KESTRO_SKIP_CHECKPOINTS", "true"}});
  const BoolValue skip = SkipCheckpoints().WithStore(alone);
  // KESTRO_EXPERIMENTAL is unset in this store, so the flag is off although its own text is true.
  // String shows that text in the parentheses, and Validate warns because the text is not a false
  // one while Value is false.
  EXPECT_FALSE(skip.Value());
  EXPECT_EQ(skip.String(), "need KESTRO_EXPERIMENTAL (true)");
  EXPECT_EQ(skip.Validate().Warning.Message(),
            "\"true\" is falsy, but doesn't look like a boolean");

  const MapStore both({{"KESTRO_SKIP_CHECKPOINTS", "true"}, {"KESTRO_EXPERIMENTAL", "1"}});
  EXPECT_TRUE(SkipCheckpoints().WithStore(both).Value());
  EXPECT_EQ(SkipCheckpoints().WithStore(both).String(), "true");
  EXPECT_TRUE(SkipCheckpoints().WithStore(both).Validate().Warning.ok());
}

TEST(FlagsTest, DebugGRPCSetToEmptyIsSet) {
  const MapStore store({{"KESTRO_DEBUG_GRPC", ""}});
  const StringValue grpc = DebugGRPC().WithStore(store);
  EXPECT_EQ(grpc.Underlying(), std::optional<std::string>(""));
  EXPECT_EQ(grpc.Value(), "");
  EXPECT_EQ(grpc.String(), "\"\"");
  // An unset variable and an empty text both give an empty Value; only Underlying and String tell
  // them apart.
  const MapStore none;
  EXPECT_EQ(DebugGRPC().WithStore(none).String(), "unset");
}

}  // namespace
}  // namespace kestro::env
