/*
 * Exercises declaring, reading, printing and validating flags. The flags at the top are declared
 * on first use and build on each other: one needs nothing, one needs another, and one needs two,
 * the second of which has its own prerequisite. The table tests put a case's variables in a
 * MapStore, bind a copy of a flag to it and read the copy. One test changes the process
 * environment instead, and the last one reads and lists while a thread declares. Declarations stay
 * in the list until the process ends, so a test may not assume that it starts empty.
 */
#include "common/env/var.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestro::env {
namespace {

// Flags of these tests are declared once, like the program's, and read through map stores.
const BoolValue& Plain() {
  // The static is initialised on the first call, so repeated calls add one entry, not many.
  static const BoolValue& flag = Bool("VAR_TEST_PLAIN", "a plain flag");
  return flag;
}
const BoolValue& First() {
  static const BoolValue& flag = Bool("VAR_TEST_FIRST", "");
  return flag;
}
const BoolValue& Second() {
  static const BoolValue& flag = Bool("VAR_TEST_SECOND", "", Needs(First()));
  return flag;
}
// Needs two flags, one of which has its own prerequisite.
const BoolValue& Both() {
  // C++ may evaluate the two arguments in either order, but the prerequisites are recorded in the
  // order written: the plain flag first.
  static const BoolValue& flag = Bool("VAR_TEST_BOTH", "", Needs(Plain()), Needs(Second()));
  return flag;
}
const StringValue& Text() {
  static const StringValue& flag = String("VAR_TEST_TEXT", "a string flag", Needs(Plain()));
  return flag;
}

struct BoolCase {
  std::optional<std::string> text;  // nothing: unset
  bool value;
  bool warns;
  std::string string;
};

TEST(BoolValueTest, ReadsValidatesAndPrintsEachText) {
  // Spaces are not trimmed and numbers are not parsed: " true" and "01" are neither true nor false
  // texts, so they warn. The empty text warns as well, because it counts as set.
  const std::vector<BoolCase> cases = {
      {std::nullopt, false, false, "unset"},
      {"1", true, false, "true"},
      {"true", true, false, "true"},
      {"TRUE", true, false, "true"},
      {"tRuE", true, false, "true"},
      {"0", false, false, "false"},
      {"false", false, false, "false"},
      {"False", false, false, "false"},
      {"FALSE", false, false, "false"},
      {"fal\xC5\xBF"
       "e",
       false, false, "false"},  // U+017F folds onto 's'
      {"yes", false, true, "false"},
      {"", false, true, "false"},
      {" true", false, true, "false"},
      {"true\n", false, true, "false"},
      {"01", false, true, "false"},
      {"00", false, true, "false"},
      {"tru", false, true, "false"},
      {"truee", false, true, "false"},
      {"\xFFtrue", false, true, "false"},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.text.value_or("<unset>"));
    MapStore store;
    if (c.text) store.Set("KESTRO_VAR_TEST_PLAIN", *c.text);
    const BoolValue flag = Plain().WithStore(store);
    EXPECT_EQ(flag.Value(), c.value);
    EXPECT_EQ(flag.Underlying(), c.text);
    EXPECT_EQ(flag.String(), c.string);
    const ValidateError v = flag.Validate();
    EXPECT_TRUE(v.Error.ok());
    if (c.warns) {
      EXPECT_EQ(v.Warning.Message(), Quote(*c.text) + " is falsy, but doesn't look like a boolean");
    } else {
      EXPECT_TRUE(v.Warning.ok()) << v.Warning.Message();
    }
  }
}

TEST(BoolValueTest, PrerequisitesAreCheckedInOrderThroughTheSameStore) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    bool value;
    std::string string;
  };
  // The name after "need" is a direct prerequisite of the tested flag, and the parentheses hold
  // the tested flag's own text. In the fourth row KESTRO_VAR_TEST_FIRST is what is missing, yet
  // KESTRO_VAR_TEST_SECOND is named, as only that one is required directly.
  const std::vector<Case> cases = {
      // Unset wins over a missing prerequisite.
      {{}, false, "unset"},
      {{{"KESTRO_VAR_TEST_BOTH", "true"}}, false, "need KESTRO_VAR_TEST_PLAIN (true)"},
      {{{"KESTRO_VAR_TEST_BOTH", "no"}}, false, "need KESTRO_VAR_TEST_PLAIN (false)"},
      // The second prerequisite is itself unsatisfied because its own prerequisite is unset.
      {{{"KESTRO_VAR_TEST_BOTH", "1"},
        {"KESTRO_VAR_TEST_PLAIN", "1"},
        {"KESTRO_VAR_TEST_SECOND", "true"}},
       false,
       "need KESTRO_VAR_TEST_SECOND (true)"},
      {{{"KESTRO_VAR_TEST_BOTH", "1"},
        {"KESTRO_VAR_TEST_PLAIN", "1"},
        {"KESTRO_VAR_TEST_FIRST", "true"},
        {"KESTRO_VAR_TEST_SECOND", "true"}},
       true,
       "true"},
      {{{"KESTRO_VAR_TEST_BOTH", "0"},
        {"KESTRO_VAR_TEST_PLAIN", "1"},
        {"KESTRO_VAR_TEST_FIRST", "true"},
        {"KESTRO_VAR_TEST_SECOND", "true"}},
       false,
       "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.string);
    MapStore store;
    for (const auto& [name, text] : c.vars) store.Set(name, text);
    const BoolValue flag = Both().WithStore(store);
    EXPECT_EQ(flag.Value(), c.value);
    EXPECT_EQ(flag.String(), c.string);
  }
}

TEST(BoolValueTest, TrueTextBlockedByPrerequisiteIsReportedAsFalsy) {
  // KESTRO_VAR_TEST_FIRST is left out, so Value is false for a true text; Validate looks at Value
  // and not at the cause.
  const MapStore store({{"KESTRO_VAR_TEST_SECOND", "true"}});
  const BoolValue flag = Second().WithStore(store);
  EXPECT_FALSE(flag.Value());
  EXPECT_EQ(flag.Validate().Warning.Message(),
            "\"true\" is falsy, but doesn't look like a boolean");
}

TEST(StringValueTest, ReadsAndPrintsItsText) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string value;
    std::string string;
  };
  // A blocked flag has an empty Value but still prints its text, quoted. The last row shows the
  // escaping: the quote, the newline and byte 1 are printed as \", \n and \x01, while Value
  // returns the text unchanged.
  const std::vector<Case> cases = {
      {{}, "", "unset"},
      {{{"KESTRO_VAR_TEST_TEXT", "x"}}, "", "need KESTRO_VAR_TEST_PLAIN (\"x\")"},
      {{{"KESTRO_VAR_TEST_PLAIN", "1"}, {"KESTRO_VAR_TEST_TEXT", ""}}, "", "\"\""},
      {{{"KESTRO_VAR_TEST_PLAIN", "1"}, {"KESTRO_VAR_TEST_TEXT", "a \"b\"\n\x01"}},
       "a \"b\"\n\x01",
       "\"a \\\"b\\\"\\n\\x01\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.string);
    MapStore store;
    for (const auto& [name, text] : c.vars) store.Set(name, text);
    const StringValue flag = Text().WithStore(store);
    EXPECT_EQ(flag.Value(), c.value);
    EXPECT_EQ(flag.String(), c.string);
    const ValidateError v = flag.Validate();
    EXPECT_TRUE(v.Warning.ok());
    EXPECT_TRUE(v.Error.ok());
  }
}

TEST(VarTest, DeclarationLinksValueAndVarAndEntersTheList) {
  // Both are fetched before the list is copied: either call may be the first and add an entry,
  // which would make the list grow by more than the one checked below.
  const BoolValue& plain = Plain();
  const BoolValue& first = First();
  const std::vector<const Var*> before = Variables();
  const StringValue& flag = String("VAR_TEST_DECLARED", "described", Needs(plain), Needs(first));
  const Var& var = flag.Var();
  EXPECT_EQ(var.Name(), "KESTRO_VAR_TEST_DECLARED");
  EXPECT_EQ(var.Description(), "described");
  EXPECT_EQ(&var.Value(), &flag);
  EXPECT_EQ(var.Requires(), (std::vector<const BoolValue*>{&plain, &first}));
  EXPECT_EQ(flag.Type(), "string");
  EXPECT_EQ(plain.Type(), "bool");
  // A copy bound to another store keeps the declaration.
  const MapStore store;
  // The copy is a temporary, but Var refers to the entry owned by the list, so its address can
  // still be compared.
  EXPECT_EQ(&flag.WithStore(store).Var(), &var);

  const std::vector<const Var*> after = Variables();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back(), &var);
}

TEST(VarTest, NoPrefixOptionUsesTheShortName) {
  const BoolValue& flag =
      Bool("VAR_TEST_BARE", "", Option([](VarOptions& options) { options.noPrefix = true; }));
  EXPECT_EQ(flag.Var().Name(), "VAR_TEST_BARE");
  // The store has no prefixed name, so a read that still added KESTRO_ would find nothing.
  const MapStore store({{"VAR_TEST_BARE", "true"}});
  EXPECT_TRUE(flag.WithStore(store).Value());
}

TEST(VarTest, DeclaredValuesReadTheProcessEnvironmentAtEachRead) {
  constexpr const char* kName = "KESTRO_VAR_TEST_GLOBAL";
  ASSERT_EQ(::unsetenv(kName), 0);
  const BoolValue& flag = Bool("VAR_TEST_GLOBAL", "");
  EXPECT_EQ(flag.String(), "unset");
  ASSERT_EQ(::setenv(kName, "True", 1), 0);
  EXPECT_TRUE(flag.Value());
  ASSERT_EQ(::setenv(kName, "off", 1), 0);
  EXPECT_FALSE(flag.Value());
  EXPECT_FALSE(flag.Validate().Warning.ok());
  ASSERT_EQ(::unsetenv(kName), 0);
}

TEST(VarTest, ReadsAndListingAreSafeWhileOthersDeclare) {
  const MapStore store({{"KESTRO_VAR_TEST_PLAIN", "1"}, {"KESTRO_VAR_TEST_TEXT", "t"}});
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // One thread adds to the list while the others read it. The list does not look for equal
        // names, so this adds 200 entries called KESTRO_VAR_TEST_CONCURRENT.
        if (t == 0) {
          (void)Bool("VAR_TEST_CONCURRENT", "");
        }
        if (Text().WithStore(store).Value() != "t") wrong = true;
        const std::vector<const Var*> vars = Variables();
        // Text() above has declared at least one entry, so the list cannot be empty here. The
        // entry is read after the list's lock has been released.
        if (vars.empty() || vars.front()->Name().empty()) wrong = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace kestro::env
