/*
 * Checks that a failed contract ends the process with a fixed prefix and the formatted text, and
 * that passing checks and ignored errors return normally.
 */
#include "common/util/contract/contract.h"

#include <gtest/gtest.h>

namespace kestro::util::contract {
namespace {

TEST(ContractDeathTest, FailuresEndTheProcessWithTheirText) {
  // EXPECT_DEATH runs the call in a child process and matches its stderr, so the test itself goes
  // on to the next case.
  EXPECT_DEATH(Assertf(false, "resource %q has no URN", "bucket"),
               "^fatal: An assertion has failed: resource \"bucket\" has no URN\n");
  EXPECT_DEATH(Failf("unreachable state %d", 3),
               "^fatal: A failure has occurred: unreachable state 3\n");
  EXPECT_DEATH(Requiref(false, "name", "must not be empty"),
               "^fatal: A precondition has failed for name: must not be empty\n");
}

TEST(ContractTest, PassingChecksDoNothing) {
  Assertf(true, "never printed");
  Requiref(true, "p", "never printed");
}

struct Closable {
  int closed = 0;
  Error result;
  Error Close() {
    ++closed;
    return result;
  }
};

TEST(ContractTest, IgnoreCloseClosesAndDiscards) {
  Closable c{0, NewError("already closed")};
  IgnoreClose(c);
  EXPECT_EQ(c.closed, 1);
  IgnoreError(Error());
}

}  // namespace
}  // namespace kestro::util::contract
