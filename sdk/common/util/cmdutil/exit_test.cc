#include "common/util/cmdutil/exit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestro::util::cmdutil {
namespace {

// `text` as a regular expression that matches exactly it.
std::string Exactly(std::string_view text) {
  std::string re = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

TEST(ExitMessageTest, FlattensCombinedErrors) {
  const Error first = NewError("first");
  const Error second = NewError("second");
  EXPECT_EQ(ExitMessage(NewError("plain")), "plain");
  EXPECT_EQ(ExitMessage(AppendErrors(Error(), {first})), "first");
  EXPECT_EQ(ExitMessage(AppendErrors(first, {second})),
            "2 errors occurred:\n    1) first\n    2) second");
  // A combined error wrapped in another keeps the wrapper's own message.
  const Error wrapped = Errorf("deploying: %w", AppendErrors(first, {second}));
  EXPECT_EQ(ExitMessage(wrapped), wrapped.Message());
}

class ExitDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fresh process each time, in which the global sink is made without colour.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("NO_COLOR", "", 1);
  }
};

TEST_F(ExitDeathTest, ExitErrorWritesTheMessageAsItIs) {
  EXPECT_EXIT(ExitError("100% sure %d"), testing::ExitedWithCode(255),
              Exactly("error: 100% sure %d\n"));
}

TEST_F(ExitDeathTest, ExitNumbersTheErrorsOfACombinedError) {
  EXPECT_EXIT(Exit(AppendErrors(NewError("first"), {NewError("second")})),
              testing::ExitedWithCode(255),
              Exactly("error: 2 errors occurred:\n    1) first\n    2) second\n"));
  EXPECT_EXIT(Exit(AppendErrors(Error(), {NewError("only")})), testing::ExitedWithCode(255),
              Exactly("error: only\n"));
}

}  // namespace
}  // namespace kestro::util::cmdutil
