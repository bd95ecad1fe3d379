// Inputs and outputs.
//
// `Input` is what stands where a value is expected: a plain value of a value family (`String`),
// a list or map of inputs, an argument record, or an output. Every output type derives from
// `Output`, a thin handle on a shared `OutputState`; copies observe the same state, and the
// default instance is the null output (settled, unknown).
//
// Typed outputs derive from `OutputOf<Self, E>` (E is the element type, the value the output
// resolves to) and declare their description with `OutputDecl<Self>`:
//
//   class StringOutput : public OutputOf<StringOutput, std::string> {
//    public:
//     using OutputOf::OutputOf;
//     static TypeDecl KestroDescribe() { return OutputDecl<StringOutput>("kestro.StringOutput"); }
//   };
//
// The value families (kestro/families.h) and AnyOutput (kestro/any_output.h) are built this way.
#ifndef KESTRO_KESTRO_OUTPUT_H_
#define KESTRO_KESTRO_OUTPUT_H_

#include <memory>
#include <string>
#include <type_traits>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/result.h"
#include "kestro/output_state.h"
#include "kestro_runtime_export.h"

namespace kestro {

// Marks the C++ types whose values are inputs (plain family values, argument records, outputs).
struct InputValue {};

// Whether T is an input: a type marked with InputValue, or an argument record.
template <class T>
concept IsInput = std::is_base_of_v<InputValue, T> || InputRecord<T>;

// The description of the abstract `Input` interface: the any-holder for inputs (see `Input`).
KESTRO_RUNTIME_EXPORT const Type* InputInterface();
// The description of the abstract `Output` interface, implemented by every output type.
KESTRO_RUNTIME_EXPORT const Type* OutputInterface();

// A handle holding any input (or nothing).
class KESTRO_RUNTIME_EXPORT Input {
 public:
  // The empty input: it holds nothing.
  Input() = default;
  // Holds `v`, a value of an input type.
  template <class T>
  requires IsInput<std::remove_cvref_t<T>> Input(
      T v)  // NOLINT(google-explicit-constructor): inputs convert to Input like to an interface
      : value_(Value::Of(std::move(v))) {}
  // The input `v` holds (an input value, or nothing). REQUIRES: `v` is empty or its type is an
  // input ("%v is not an input").
  explicit Input(Value v);

  // The held input, or the empty value.
  const Value& value() const { return value_; }
  // Whether it holds nothing.
  bool empty() const { return value_.empty(); }
  // The element type of the held input; null when empty.
  const Type* ElementType() const;

  // The description of the type "kestro.Input".
  static TypeDecl KestroDescribe();

 private:
  Value value_;
};

// The base of every output type: the handle on its state.
class KESTRO_RUNTIME_EXPORT Output : public InputValue {
 public:
  // The null output: settled, unknown, with no state.
  Output() = default;
  // An output over `state`, which copies of it share.
  explicit Output(std::shared_ptr<OutputState> state) : state_(std::move(state)) {}

  // The state behind this output; null for the null output.
  const std::shared_ptr<OutputState>& getState() const { return state_; }
  // The element type; `AnyType()` for the null output.
  const Type* ElementType() const { return state_ ? state_->elementType() : AnyType(); }
  // The current dependencies; empty for the null output.
  Dependencies dependencies() const { return state_ ? state_->dependencies() : Dependencies(); }
  // Always fails with "Outputs can not be marshaled to JSON": an output's value is not known when
  // a document is written, so an output never becomes part of one.
  Result<std::string> MarshalJSON() const;

 private:
  std::shared_ptr<OutputState> state_;
};

// A typed output whose value is an E. `Self` is the concrete output class.
template <class Self, class E>
class OutputOf : public Output {
 public:
  // The value the output resolves to.
  using element_type = E;
  // The null output, or one over a given state (see Output).
  using Output::Output;
  // The element type of the type (not of the state, which may be the null output's).
  const Type* ElementType() const { return TypeOf<E>(); }
};

namespace output_internal {
// The part of every output type's declaration that does not depend on the type: the kind, the
// name, the element type and the two interfaces.
KESTRO_RUNTIME_EXPORT TypeDecl DescribeOutput(std::string name, const TypeOps& ops,
                                              TypeRef element);

template <class O>
std::shared_ptr<OutputState> StateOf(const void* p) {
  return static_cast<const O*>(p)->getState();
}
template <class O>
void BuildOverState(void* at, void* state) {
  ::new (at) O(std::move(*static_cast<std::shared_ptr<OutputState>*>(state)));
}
template <class O>
std::shared_ptr<void> MakeWithState(std::shared_ptr<OutputState> s) {
  return type_internal::BoxOf<O>(&BuildOverState<O>, &s);
}
}  // namespace output_internal

// The declaration of the output type O: an output (its state is found and placed through the
// type's operations), an input, with element type O::element_type.
template <class O>
TypeDecl OutputDecl(std::string name) {
  TypeOps ops = type_internal::BasicOps<O>();
  ops.output_state = &output_internal::StateOf<O>;
  ops.make_with_state = &output_internal::MakeWithState<O>;
  return output_internal::DescribeOutput(std::move(name), ops, &TypeOf<typename O::element_type>);
}

// A new output of the type `output_type` over a new pending state in `join` with `deps`.
// REQUIRES: `output_type` implements Output ("type %v does not implement Output") and is placed
// over a state ("type %v does not embed an OutputState field").
KESTRO_RUNTIME_EXPORT Value newOutput(std::shared_ptr<workGroup> join, const Type* output_type,
                                      Dependencies deps);

// The typed form of newOutput.
template <class O>
O newOutput(std::shared_ptr<workGroup> join, Dependencies deps) {
  return O(newOutputState(std::move(join), TypeOf<typename O::element_type>(), std::move(deps)));
}

// From a task or a blocking caller: awaits `output`'s chain honouring `ctx`.
KESTRO_RUNTIME_EXPORT Awaited awaitWithContext(const CallContext& ctx, const Output& output);

}  // namespace kestro

#endif  // KESTRO_KESTRO_OUTPUT_H_
