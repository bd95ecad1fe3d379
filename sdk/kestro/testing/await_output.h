// Test-only: waiting for an output from a test, with a context that is never cancelled.
#ifndef KESTRO_KESTRO_TESTING_AWAIT_OUTPUT_H_
#define KESTRO_KESTRO_TESTING_AWAIT_OUTPUT_H_

#include <gtest/gtest.h>

#include "common/util/call_context.h"
#include "kestro/output.h"

namespace kestro::test_outputs {

// Waits for `o` to settle.
inline Awaited Await(const Output& o) { return awaitWithContext(CallContext::Background(), o); }

// The value `o` settles to, as a T; T{} (after a failed expectation when `o` fails) when it does
// not settle to one.
template <class T>
T ResolvedValue(const Output& o) {
  Awaited a = Await(o);
  EXPECT_TRUE(a.err.ok()) << a.err.Message();
  const T* v = a.value.As<T>();
  return v ? *v : T{};
}

}  // namespace kestro::test_outputs

#endif  // KESTRO_KESTRO_TESTING_AWAIT_OUTPUT_H_
