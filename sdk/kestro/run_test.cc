#include "kestro/run.h"

#include <gtest/gtest.h>

#include "kestro/registry.h"

namespace kestro {
namespace {

TEST(StartUpTest, RunsOnceAndLeavesTheFamiliesRegistered) {
  ASSERT_TRUE(internal::StartUp().ok());
  const size_t outputs = RegisteredOutputTypes().size();
  EXPECT_GE(outputs, 78u);
  // A second call does nothing more.
  ASSERT_TRUE(internal::StartUp().ok());
  EXPECT_EQ(RegisteredOutputTypes().size(), outputs);
}

}  // namespace
}  // namespace kestro
