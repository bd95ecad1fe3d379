/*
 * Parses single digits into a `Result` to check how a value and an error read back, moves a
 * move-only value out, and expects two misuses to end the process with a contract message.
 */
#include "common/util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestro {
namespace {

Result<int> ParseDigit(char c) {
  // The char is wrapped in a string because the formatter rejects a plain `char` at compile time.
  if (c < '0' || c > '9') return Errorf("not a digit: %q", std::string(1, c));
  return c - '0';
}

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<int> seven = ParseDigit('7');
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(*seven, 7);
  EXPECT_TRUE(seven.error().ok());

  Result<int> bad = ParseDigit('x');
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "not a digit: \"x\"");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(ResultTest, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<std::string>> r = std::make_unique<std::string>("kept");
  // Calling `value()` on an rvalue lets the `unique_ptr`, which cannot be copied, move out.
  std::unique_ptr<std::string> taken = std::move(r).value();
  EXPECT_EQ(*taken, "kept");
}

TEST(ResultDeathTest, ReadingTheValueOfAFailureIsAContractFailure) {
  Result<int> bad = ParseDigit('x');
  EXPECT_DEATH((void)bad.value(), "fatal: A failure has occurred: value of a failed Result: ");
  EXPECT_DEATH((void)Result<int>(Error()),
               "fatal: A precondition has failed for error: a failed Result needs an error");
}

}  // namespace
}  // namespace kestro
