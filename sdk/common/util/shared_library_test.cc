/*
 * Exercises SharedLibrary against the real dynamic loader, matching error texts only up to the
 * loader's own wording.
 */
#include "common/util/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestro::util {
namespace {

TEST(SharedLibraryTest, AMissingLibraryIsAnErrorNamingIt) {
  Result<SharedLibrary> library = SharedLibrary::Open("libkestro-no-such-library.so.0");
  ASSERT_FALSE(library.ok());
  EXPECT_NE(library.error().Message().find("loading libkestro-no-such-library.so.0: "),
            std::string::npos)
      << library.error().Message();
}

TEST(SharedLibraryTest, ResolvesAFunctionAndNamesOneItLacks) {
  Result<SharedLibrary> library = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(library.ok()) << library.error().Message();

  // Resolve casts the symbol to this pointer's type unchecked, so the declaration must match
  // strlen's signature.
  size_t (*length)(const char*) = nullptr;
  // An Error converts to true when it holds a failure, so false means the symbol was found.
  ASSERT_FALSE(library->Resolve("strlen", length));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);

  void (*missing)() = nullptr;
  Error err = library->Resolve("kestro_no_such_function", missing);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("loading libc.so.6: no function kestro_no_such_function"),
            std::string::npos)
      << err.Message();
  // Resolve returns before assigning when the lookup fails, so the pointer keeps its initial null.
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace kestro::util
