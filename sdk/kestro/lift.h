// Lifting inputs to outputs: ToOutput and All.
//
//   // A record of inputs (some of them outputs) becomes one output of the plain record.
//   auto args = ToOutput(Value::Of(bucket_args));
//   // A list of inputs becomes one output of the list of their plain values.
//   ArrayOutput both = All({Input(name), Input(size)});
//   // Outputs of known types join into one output of their values, typed.
//   auto label = All(name, size).ApplyT([](const std::string& n, int s) {
//     return n + ":" + std::to_string(s);
//   });
//
// Each lift starts one task that awaits every output nested in the value (known only if all
// are, secret if any is, with all their dependencies) and settles the new output with the plain
// value. The new output belongs to the work group of the outputs it waits for; over outputs of
// several groups, to a private group that holds each of them until the lift has settled.
#ifndef KESTRO_KESTRO_LIFT_H_
#define KESTRO_KESTRO_LIFT_H_

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/apply.h"
#include "kestro/families.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro {

// An output of the plain value of `v`: of the output type registered for that value's type,
// else an AnyOutput. An empty `v` gives an output settled with no value, known.
KESTRO_RUNTIME_EXPORT Value toOutputWithContext(const CallContext& ctx, const Value& v);
inline Value ToOutputWithContext(const CallContext& ctx, const Value& v) {
  return toOutputWithContext(ctx, v);
}
inline Value ToOutput(const Value& v) { return toOutputWithContext(CallContext::Background(), v); }

// The lift of `v` into an output of the type `output_type` given by the caller (an input's typed
// conversion knows its output type statically and does not depend on the registry).
// REQUIRES: `output_type` is an output type whose element type is the plain value's type.
KESTRO_RUNTIME_EXPORT Value toOutputTWithContext(const CallContext& ctx, const Type* output_type,
                                                 const Value& v);
template <class O>
O ToOutputT(const CallContext& ctx, const Value& v) {
  return *toOutputTWithContext(ctx, TypeOf<O>(), v).template As<O>();
}

// One output of the list of the plain values of `inputs` (a list of any values): known only if
// every input is, secret if any is, with the dependencies of all. `All({})` is an empty list.
// For outputs whose types are known, prefer the typed `All(a, b, ...)` below.
KESTRO_RUNTIME_EXPORT ArrayOutput AllWithContext(const CallContext& ctx, std::vector<Input> inputs);
inline ArrayOutput All(std::vector<Input> inputs) {
  return AllWithContext(CallContext::Background(), std::move(inputs));
}

// ----------------------------------------------------------------------------------------------
// The typed join: `All(a, b).ApplyT([](const std::string& name, int size) {...})`.

// The joined values of outputs of element types E... (the element type of an AllOutput).
template <class... E>
struct Joined {
  // The values, in the order of the outputs.
  std::tuple<E...> values;
  // The description "kestro.All[E1,E2,...]", an opaque type.
  static TypeDecl KestroDescribe() {
    std::string name = "kestro.All[";
    ((name += TypeOf<E>()->name() + ","), ...);
    if (name.back() == ',') name.pop_back();
    return TypeDecl(Kind::kOther, name + "]").Ops(type_internal::BasicOps<Joined>());
  }
};

namespace lift_internal {
// Makes the joined value from each part's settled value (empty: the zero value).
using JoinBuilder = Value (*)(std::vector<Value>& values);
// The state of the join of `parts` (null parts are null outputs), of element type `element`:
// the same rules as a lift of a list of them (known, secret, dependencies, first error, work
// groups). Not a template: each typed join only adds its builder.
KESTRO_RUNTIME_EXPORT std::shared_ptr<OutputState> JoinStates(
    const CallContext& ctx, std::vector<std::shared_ptr<OutputState>> parts, const Type* element,
    JoinBuilder build);
// Asserts that `v` (when present) is a value of the element type `element`.
KESTRO_RUNTIME_EXPORT void CheckPart(const Value& v, const Type* element);

template <class... E, size_t... I>
Value BuildJoined(std::vector<Value>& values, std::index_sequence<I...>) {
  (CheckPart(values[I], TypeOf<E>()), ...);
  return Value::Of(
      Joined<E...>{std::tuple<E...>((values[I].empty() ? E{} : *values[I].template As<E>())...)});
}
template <class... E>
Value BuildJoinedOf(std::vector<Value>& values) {
  return BuildJoined<E...>(values, std::index_sequence_for<E...>{});
}
}  // namespace lift_internal

// The output of the values of several outputs, in order. Its ApplyT takes an applier of the
// values themselves, `(const E&...)`, or of a context and them; the applier's results are those
// of any ApplyT (one value, a value and an error, or a Result).
template <class... E>
class AllOutput : public OutputOf<AllOutput<E...>, Joined<E...>> {
 public:
  // The null output, or one over a given state (see Output).
  using OutputOf<AllOutput<E...>, Joined<E...>>::OutputOf;
  // The description of the type "kestro.AllOutput".
  static TypeDecl KestroDescribe() { return OutputDecl<AllOutput>("kestro.AllOutput"); }

  // An output of `fn` run on the values once all are known; `fn` takes them in order.
  template <class F>
  auto ApplyT(F fn) const {
    return ApplyTWithContext(CallContext::Background(), std::move(fn));
  }
  // As ApplyT; `fn` takes `ctx` first when it accepts a context.
  template <class F>
  auto ApplyTWithContext(CallContext ctx, F fn) const {
    if constexpr (std::is_invocable_v<F&, const E&...>) {
      using R = std::invoke_result_t<F&, const E&...>;
      return kestro::ApplyTWithContext<Joined<E...>>(
          *this, std::move(ctx), [fn = std::move(fn)](const Joined<E...>& j) mutable -> R {
            return std::apply(fn, j.values);
          });
    } else {
      static_assert(std::is_invocable_v<F&, const CallContext&, const E&...>,
                    "the applier of All(...).ApplyT must take the joined values in order, or a "
                    "const CallContext& and then them");
      using R = std::invoke_result_t<F&, const CallContext&, const E&...>;
      return kestro::ApplyTWithContext<Joined<E...>>(
          *this, std::move(ctx),
          [fn = std::move(fn)](const CallContext& c, const Joined<E...>& j) mutable -> R {
            return std::apply([&](const E&... v) -> R { return fn(c, v...); }, j.values);
          });
    }
  }
};

// The typed join of `outputs`: known only if every one is, secret if any is, with the
// dependencies of all; a failed one rejects it with the first error. It belongs to the outputs'
// work group (a private one holding each of several groups until it has settled).
template <class... O>
requires(std::is_base_of_v<Output, O>&&...) AllOutput<typename O::element_type...> AllWithContext(
    const CallContext& ctx, const O&... outputs) {
  using Result = AllOutput<typename O::element_type...>;
  return Result(lift_internal::JoinStates(
      ctx, {outputs.getState()...}, TypeOf<Joined<typename O::element_type...>>(),
      &lift_internal::BuildJoinedOf<typename O::element_type...>));
}
template <class... O>
requires(sizeof...(O) > 0 &&
         (std::is_base_of_v<Output, O> &&
          ...)) AllOutput<typename O::element_type...> All(const O&... outputs) {
  return AllWithContext(CallContext::Background(), outputs...);
}

}  // namespace kestro

#endif  // KESTRO_KESTRO_LIFT_H_
