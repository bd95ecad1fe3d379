#include "kestro/lift.h"

#include "kestro/any_output.h"
#include "kestro/internal/await_inputs.h"
#include "kestro/internal/inputs.h"
#include "kestro/registry.h"

namespace kestro {
namespace {

// The type of the plain value `v` stands for: an input's element type, else its own type.
const Type* ResultType(const Value& v) {
  const Type* t = v.type();
  if (t->kind() == Kind::kAny && t->ops().held != nullptr) {
    const Value* held = t->ops().held(v.data());
    if (held == nullptr) return AnyType();
    return ResultType(*held);
  }
  if (t->Implements(InputInterface()) && t->ElementType() != nullptr) return t->ElementType();
  return t;
}

internal::Task<void> Lift(CallContext ctx, Value input, Value slot,
                          std::shared_ptr<OutputState> result, std::shared_ptr<workGroup> own,
                          workGroups held) {
  if (input.empty()) {
    result->fulfill(Value(), true, false, {}, Error());
  } else {
    internal::InputsAwaited r = co_await internal::awaitInputs(ctx, input.type(), input.data(),
                                                               input.type(), slot.MutableRef());
    if (r.err || !r.known) {
      result->fulfill(Value(), r.known, r.secret, std::move(r.deps), std::move(r.err));
    } else {
      result->fulfillValue(std::move(slot), true, r.secret, std::move(r.deps), Error());
    }
  }
  result.reset();
  if (own) {
    co_await own->Drained();
    held.done();
  }
}

}  // namespace

Value toOutputWithContext(const CallContext& ctx, const Value& v) {
  const Type* result_type = v.empty() ? AnyType() : ResultType(v);
  const Type* output_type = OutputTypeFor(result_type);
  if (output_type == nullptr) output_type = TypeOf<AnyOutput>();
  return toOutputTWithContext(ctx, output_type, v);
}

Value toOutputTWithContext(const CallContext& ctx, const Type* output_type, const Value& v) {
  const Type* result_type = v.empty() ? AnyType() : ResultType(v);

  workGroups groups = internal::gatherJoins(v);
  std::shared_ptr<workGroup> join;
  std::shared_ptr<workGroup> own;
  if (groups.size() == 1) {
    join = groups.members()[0];
  } else if (groups.size() > 1) {
    own = std::make_shared<workGroup>();
    join = own;
    groups.add();
  }
  Value out = newOutput(join, output_type, {});
  Value slot = v.empty() ? Value() : Value::Zero(result_type);
  internal::Spawn(
      Lift(ctx, v, std::move(slot), getOutputState(out), std::move(own), std::move(groups)));
  return out;
}

Value AllWithContext(const CallContext& ctx, std::vector<Input> inputs) {
  std::vector<Any> list;
  list.reserve(inputs.size());
  for (Input& in : inputs) list.emplace_back(in.value());
  return toOutputWithContext(ctx, Value::Of(std::move(list)));
}

}  // namespace kestro
