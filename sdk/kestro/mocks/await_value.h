// Reading outputs in tests: the settled value of an output, an export or any input, with its
// known and secret flags and the resources it depends on, read synchronously.
//
// Example (after `kestro::RunWithContext` has run a body against the mock monitor):
//   kestro::testing::AwaitedValue<std::string> arn =
//       kestro::testing::AwaitExport<std::string>(*ctx, "jobsArn");
//   ASSERT_TRUE(arn.error.ok()) << arn.error.Message();
//   EXPECT_TRUE(arn.known);
//   EXPECT_EQ(arn.value, "arn:queue:jobs");
//
//   auto id = kestro::testing::AwaitValue(queue->ID());  // AwaitedValue<kestro::ID>
//   auto name = kestro::testing::AwaitValue<std::string>(queue->ID());  // the ID as its text
//
// Thread rules: each call blocks its thread until the value has settled, so call these from the
// test's own thread, never from an applier or a mock. Awaiting an output that nothing will ever
// settle blocks until `ctx` is cancelled or its deadline passes.
#ifndef KESTRO_KESTRO_MOCKS_AWAIT_VALUE_H_
#define KESTRO_KESTRO_MOCKS_AWAIT_VALUE_H_

#include <string>
#include <type_traits>
#include <utility>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/context.h"
#include "kestro/output.h"
#include "kestro/output_state.h"
#include "kestro_runtime_export.h"

namespace kestro::testing {

// What an output settled to.
template <class T>
struct AwaitedValue {
  // The value; `T{}` when the output is unknown, has no value or failed.
  T value{};
  // Whether the value is known (false for the unknowns of a preview).
  bool known = false;
  // Whether the value is secret.
  bool secret = false;
  // The resources the value depends on, in the order the output collected them. Compare them
  // with the resources the body declared: `EXPECT_EQ(v.deps[0], queue)`.
  Dependencies deps;
  // The output's error, or why its value is not a T ("expected value of type %s, not %s").
  Error error;
};

namespace testing_internal {

// The settled form of `input`: an output (and the chain of outputs it resolves to) is awaited; a
// plain value or a record, list or map with outputs inside is lifted to one output first.
KESTRO_RUNTIME_EXPORT Awaited awaitInput(const Input& input, const CallContext& ctx);

// `v` as a value of `target`: itself, its named or plain form, or the coercion of an any-holder,
// list or map into `target`.
KESTRO_RUNTIME_EXPORT Result<Value> valueAs(const Value& v, const Type* target);

// The export `name` of `ctx`, or an error naming it when the body did not export it.
KESTRO_RUNTIME_EXPORT Result<Input> exportOf(const Context& ctx, const std::string& name);

template <class T>
AwaitedValue<T> Typed(Awaited a) {
  AwaitedValue<T> out;
  out.known = a.known;
  out.secret = a.secret;
  out.deps = std::move(a.deps);
  out.error = std::move(a.err);
  if (!out.error.ok() || a.value.empty()) return out;
  Result<Value> as = valueAs(a.value, TypeOf<T>());
  if (!as.ok()) {
    out.error = as.error();
    return out;
  }
  out.value = *as->template As<T>();
  return out;
}

}  // namespace testing_internal

// Blocks until `input` has settled and returns its value as a T with its flags, dependencies
// and error. `input` is any input: an output (`bucket->ID()`), a plain value, or a record, list
// or map of inputs. T is the element type, its plain or named form (`std::string` for an `ID`),
// another number type, `kestro::Any`, or a type the content of an any-holder, list or map
// coerces to (`std::vector<std::string>` for the list of strings an `All` gives).
template <class T>
[[nodiscard]] AwaitedValue<T> AwaitValue(const Input& input,
                                         const CallContext& ctx = CallContext::Background()) {
  return testing_internal::Typed<T>(testing_internal::awaitInput(input, ctx));
}

// The same for an input held in a `Value` (what `All` and `ToOutput` return).
template <class T>
[[nodiscard]] AwaitedValue<T> AwaitValue(const Value& input,
                                         const CallContext& ctx = CallContext::Background()) {
  return AwaitValue<T>(Input(input), ctx);
}

// The same for a typed output, with T its element type: `AwaitValue(bucket->Arn)` gives an
// `AwaitedValue<std::string>`.
template <class O>
requires std::is_base_of_v<Output, O> && requires { typename O::element_type; }
[[nodiscard]] AwaitedValue<typename O::element_type> AwaitValue(
    const O& output, const CallContext& ctx = CallContext::Background()) {
  return AwaitValue<typename O::element_type>(Input(output), ctx);
}

// Blocks until the export `name` of the body run in `ctx` has settled and returns it as for
// AwaitValue. A name the body did not export gives the error "no export named %q".
template <class T>
[[nodiscard]] AwaitedValue<T> AwaitExport(const Context& ctx, const std::string& name,
                                          const CallContext& call = CallContext::Background()) {
  Result<Input> exported = testing_internal::exportOf(ctx, name);
  if (!exported.ok()) {
    AwaitedValue<T> out;
    out.error = exported.error();
    return out;
  }
  return AwaitValue<T>(*exported, call);
}

}  // namespace kestro::testing

#endif  // KESTRO_KESTRO_MOCKS_AWAIT_VALUE_H_
