/*
 * Tests that accepted arguments pass through a check and that rejected ones print the help, then
 * the error, and exit with code 255. The rejecting calls run in death tests, because they end the
 * process.
 */
#include "common/util/cmdutil/args.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

namespace kestro::util::cmdutil {
namespace {

TEST(ArgsFuncTest, PassesAcceptedArgumentsThrough) {
  CLI::App app{"Shows the stack's outputs", "outputs"};
  std::vector<std::string> seen;
  const PositionalArgs check =
      ArgsFunc([&](const CLI::App& cmd, const std::vector<std::string>& args) {
        // Compares addresses, so the validator must receive the caller's own command and not a
        // copy.
        EXPECT_EQ(&cmd, &app);
        seen = args;
        return Error();
      });
  EXPECT_FALSE(check(app, {"a", "b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(NoArgs(app, {}));
}

class ArgsDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs the child as a fresh process, where `Diag()` has not yet fixed its
    // colour mode. NO_COLOR then keeps colour codes out of the text matched below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("NO_COLOR", "", 1);
  }
};

// In the child, standard output is sent to standard error, where the death test reads it.
TEST_F(ArgsDeathTest, NoArgsPrintsTheHelpAndExitsOnAnyArgument) {
  CLI::App app{"Shows the stack's outputs", "outputs"};
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        (void)NoArgs(app, {"extra", "more"});
      },
      testing::ExitedWithCode(255),
      "^Shows the stack's outputs\n(.|\n)*Usage: outputs(.|\n)*"
      "error: command \"outputs\" accepts no arguments, got \"extra\"\n$");
}

TEST_F(ArgsDeathTest, ArgsFuncExitsWithTheValidatorsError) {
  CLI::App app{"Removes a stack", "rm"};
  const PositionalArgs check = ArgsFunc([](const CLI::App&, const std::vector<std::string>& args) {
    return args.size() == 1 ? Error() : Errorf("expected 1 argument, got %d", args.size());
  });
  // Runs in the test process itself: if one argument were rejected, `Exit` would end the whole
  // test program.
  EXPECT_FALSE(check(app, {"dev"}));
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        (void)check(app, {});
      },
      testing::ExitedWithCode(255), "Usage: rm(.|\n)*error: expected 1 argument, got 0\n$");
}

}  // namespace
}  // namespace kestro::util::cmdutil
