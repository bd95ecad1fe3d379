/*
 * Checks that both stores keep unset and empty apart, and that the process store looks the
 * variable up at each call instead of remembering an earlier answer.
 */
#include "common/env/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace kestro::env {
namespace {

TEST(StoreTest, MapStoreTellsUnsetFromEmpty) {
  const MapStore store({{"KESTRO_A", "x"}, {"KESTRO_EMPTY", ""}});
  EXPECT_EQ(store.Raw("KESTRO_A"), std::optional<std::string>("x"));
  EXPECT_EQ(store.Raw("KESTRO_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(store.Raw("KESTRO_B"), std::nullopt);
}

TEST(StoreTest, GlobalReadsTheProcessEnvironmentAsItIsNow) {
  constexpr const char* kName = "KESTRO_ENV_STORE_TEST_VARIABLE";
  // Cleared first, because the variable may be inherited from the environment that started the
  // test.
  ASSERT_EQ(::unsetenv(kName), 0);
  EXPECT_EQ(Global().Raw(kName), std::nullopt);
  ASSERT_EQ(::setenv(kName, "", 1), 0);
  EXPECT_EQ(Global().Raw(kName), std::optional<std::string>(""));
  ASSERT_EQ(::setenv(kName, "later", 1), 0);
  EXPECT_EQ(Global().Raw(kName), std::optional<std::string>("later"));
  // Removed so that later tests in this process do not see it.
  ASSERT_EQ(::unsetenv(kName), 0);
  // A name that cannot exist in the environment is simply unset.
  EXPECT_EQ(Global().Raw(std::string("PATH\0X", 6)), std::nullopt);
}

}  // namespace
}  // namespace kestro::env
