// Input marshalling: typed inputs to the property values of a request.
//
// Before a registration, a method call or the stack outputs go to the engine, the program's typed
// inputs become a `PropertyMap`, and the runtime learns which resources each property depends on.
// The walk awaits every output nested in the inputs (suspending its task, never blocking a
// thread), turns values into property values, keeps unknown, secret and dependent values as
// output records, turns resources into references, and expands components into the custom
// resources they stand for.
//
//   MarshalledInputs m = co_await marshalInputs(Value::Of(args));  // args: a BucketArgs
//   if (m.err) ...;
//   request.set_object(...MarshalProperties(m.props, options)...);
#ifndef KESTRO_KESTRO_MARSHAL_INPUTS_H_
#define KESTRO_KESTRO_MARSHAL_INPUTS_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/resource/property_map.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/internal/task.h"
#include "kestro/output_state.h"
#include "kestro/urn_set.h"
#include "kestro_runtime_export.h"

namespace kestro {

// What marshalling one value gives: the property value and the resources it depends on (not yet
// expanded), or the first error.
struct MarshalledInput {
  // The property value.
  resource::PropertyValue value;
  // The resources the value depends on, not yet expanded to URNs.
  Dependencies deps;
  // The first error; empty on success.
  Error err;
};

// What marshalling a whole input gives.
struct MarshalledInputs {
  // One entry per property that has a value or dependencies.
  resource::PropertyMap props;
  // For each entry of `props`, the URNs it depends on (in no defined order).
  std::map<std::string, std::vector<URN>> propertyDeps;
  // The union over all properties, each URN once (in no defined order).
  std::vector<URN> allDeps;
  // The first error; empty on success.
  Error err;
};

// Marshals `props` (an argument record, a map of inputs, or nothing) property by property; the
// destination of each is the matching field of the input's element type (by its `kestro` tag).
// An error names the property: "awaiting input property %q: %w".
KESTRO_RUNTIME_EXPORT internal::Task<MarshalledInputs> marshalInputs(Value props);

// Marshals one value for a destination of type `dest`, with the input check.
KESTRO_RUNTIME_EXPORT internal::Task<MarshalledInput> marshalInput(Value v, const Type* dest,
                                                                   bool await);
// The walk on a task. With `await` off an output is an error (invokes); `skip_input_check` treats
// `v` as a plain value even when it is an input. The walk reads what has settled in place; when
// it meets pending outputs (or pending URNs and IDs of the resources it names) it notes them all,
// waits for them in walk order (stopping at the first that fails) and walks again, so an input
// holding many pending outputs is walked once more, not once per output.
KESTRO_RUNTIME_EXPORT internal::Task<MarshalledInput> marshalInputImpl(Value v, const Type* dest,
                                                                       bool await,
                                                                       bool skip_input_check);

// The URNs `resources` stand for: custom resources and kept components themselves, local
// components the custom resources below them.
KESTRO_RUNTIME_EXPORT internal::Task<Result<urnSet>> expandDependencies(CallContext ctx,
                                                                        Dependencies resources);
// Adds the URNs `res` stands for to `set`; `from` (may be null) is never added or looked into.
KESTRO_RUNTIME_EXPORT internal::Task<Error> addDependency(CallContext ctx, urnSet& set,
                                                          std::shared_ptr<Resource> res,
                                                          const Resource* from);

namespace internal {

// One property of an input, as marshalInputs walks it: its name, its value and the type its
// destination field declares.
struct InputProperty {
  std::string name;
  Value value;
  const Type* dest;
};

// The properties of `props` (an argument record, a map of inputs, or nothing) in the order
// marshalInputs marshals them; marshalInputs' error for anything else.
KESTRO_RUNTIME_EXPORT Error inputProperties(Value props, std::vector<InputProperty>& out);

// marshalInputImpl(`v`, `dest`, true, `skip_input_check`) read in place, the same walk without a
// task, for a value whose nested outputs (and the URNs and IDs of the resources it names) have
// all settled: returns true with what the walk gives (its error included) in `out`, or false,
// with `out` unspecified and nothing done, when something must be waited for first or the input
// converts to its destination's output type (marshalInputImpl does both). With `output_records`
// false, a known output that is not secret and has a value stands as that value alone, whatever it
// depends on: all the wire sends of it when output values are not kept. When a pending state is why
// it gave up and `pending` is not null, the first one met is written there: wait for it before
// trying again.
KESTRO_RUNTIME_EXPORT bool marshalSettledInput(const Value& v, const Type* dest,
                                               bool skip_input_check, bool output_records,
                                               MarshalledInput& out,
                                               std::shared_ptr<OutputState>* pending = nullptr);

// A URN text read in place, with the state of the output it was read from, which keeps the text
// alive (a dependency resource makes a fresh output for each read of its URN).
struct SettledURN {
  std::string_view text;
  std::shared_ptr<OutputState> holder;
};

// Appends to `urns` the URN texts of `resources` as expandDependencies gives them (duplicates
// kept). Returns true when done, with `err` set when a URN failed; false, with nothing appended,
// when one is pending (written to `pending` when that is not null) or would need a conversion.
KESTRO_RUNTIME_EXPORT bool expandSettledDependencies(
    const Dependencies& resources, std::vector<SettledURN>& urns, Error& err,
    std::shared_ptr<OutputState>* pending = nullptr);

}  // namespace internal

}  // namespace kestro

#endif  // KESTRO_KESTRO_MARSHAL_INPUTS_H_
