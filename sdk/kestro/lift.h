// Lifting inputs to outputs: ToOutput and All.
//
//   // A record of inputs (some of them outputs) becomes one output of the plain record.
//   auto args = ToOutput(Value::Of(bucket_args));
//   // A list of inputs becomes one output of the list of their plain values.
//   auto both = All({Input(name), Input(size)});
//
// Each lift starts one task that awaits every output nested in the value (known only if all
// are, secret if any is, with all their dependencies) and settles the new output with the plain
// value. The new output belongs to the work group of the outputs it waits for; over outputs of
// several groups, to a private group that holds each of them until the lift has settled.
#ifndef KESTRO_KESTRO_LIFT_H_
#define KESTRO_KESTRO_LIFT_H_

#include <vector>

#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/output.h"

namespace kestro {

// An output of the plain value of `v`: of the output type registered for that value's type,
// else an AnyOutput. An empty `v` gives an output settled with no value, known.
Value toOutputWithContext(const CallContext& ctx, const Value& v);
inline Value ToOutputWithContext(const CallContext& ctx, const Value& v) {
  return toOutputWithContext(ctx, v);
}
inline Value ToOutput(const Value& v) { return toOutputWithContext(CallContext::Background(), v); }

// The lift of `v` into an output of the type `output_type` given by the caller (an input's typed
// conversion knows its output type statically and does not depend on the registry).
// REQUIRES: `output_type` is an output type whose element type is the plain value's type.
Value toOutputTWithContext(const CallContext& ctx, const Type* output_type, const Value& v);
template <class O>
O ToOutputT(const CallContext& ctx, const Value& v) {
  return *toOutputTWithContext(ctx, TypeOf<O>(), v).template As<O>();
}

// One output of the list of the plain values of `inputs` (a list of any values).
Value AllWithContext(const CallContext& ctx, std::vector<Input> inputs);
inline Value All(std::vector<Input> inputs) {
  return AllWithContext(CallContext::Background(), std::move(inputs));
}

}  // namespace kestro

#endif  // KESTRO_KESTRO_LIFT_H_
