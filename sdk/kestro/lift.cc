/*
 * Turns values that may contain outputs into one new output, by two routes that end alike. The
 * lift walks a type-erased value and writes its plain form into a slot made beforehand; the typed
 * join awaits separate output states and hands their values to a builder. Both choose the work
 * group first, hold the groups if there are several, create the output, and only then spawn the
 * task that settles it and lets the holds go.
 */
#include "kestro/lift.h"

#include <algorithm>

#include "common/util/contract/contract.h"
#include "kestro/any_output.h"
#include "kestro/internal/await_inputs.h"
#include "kestro/internal/inputs.h"
#include "kestro/registry.h"

namespace kestro {
namespace {

// The type of the plain value `v` stands for: an input's element type, else its own type.
const Type* ResultType(const Value& v) {
  const Type* t = v.type();
  // An interface handle has no element type of its own, so the answer comes from what it holds: a
  // handle around an output of strings gives std::string. An empty handle falls back to the any
  // type.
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
    // The plain form is written straight into `slot`, which starts as a zero value, so absent
    // inputs stay zero.
    internal::InputsAwaited r = co_await internal::awaitInputs(ctx, input.type(), input.data(),
                                                               input.type(), slot.MutableRef());
    // The slot may be only partly filled here, so it is dropped and the output settles without a
    // value.
    if (r.err || !r.known) {
      result->fulfill(Value(), r.known, r.secret, std::move(r.deps), std::move(r.err));
    } else {
      result->fulfillValue(std::move(slot), true, r.secret, std::move(r.deps), Error());
    }
  }
  // The task's own reference goes first, or it would keep the output's state alive through the
  // wait below.
  result.reset();
  // `own` exists only over several groups. They are released once everything counted in it has
  // finished, not merely this output.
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
    // The holds are taken before the task starts; otherwise an input could settle in between and
    // let its group's count reach zero.
    groups.add();
  }
  Value out = newOutput(join, output_type, {});
  Value slot = v.empty() ? Value() : Value::Zero(result_type);
  internal::Spawn(
      Lift(ctx, v, std::move(slot), getOutputState(out), std::move(own), std::move(groups)));
  return out;
}

ArrayOutput AllWithContext(const CallContext& ctx, std::vector<Input> inputs) {
  std::vector<Any> list;
  list.reserve(inputs.size());
  // Wrapping each input as an Any lets unlike types share one list; the lift then replaces each
  // with its plain value.
  for (Input& in : inputs) list.emplace_back(in.value());
  return ArrayOutput(
      getOutputState(toOutputTWithContext(ctx, TypeOf<ArrayOutput>(), Value::Of(std::move(list)))));
}

namespace lift_internal {
namespace {

internal::Task<void> Join(CallContext ctx, std::vector<std::shared_ptr<OutputState>> parts,
                          std::shared_ptr<OutputState> result, JoinBuilder build,
                          std::shared_ptr<workGroup> own, workGroups held) {
  bool known = true;
  bool secret = false;
  Dependencies deps;
  Error err;
  std::vector<Value> values(parts.size());
  // Every part is awaited, even after an unknown or failed one. `parts` keeps them alive.
  for (size_t i = 0; i < parts.size(); ++i) {
    Awaited a = co_await AwaitChain(parts[i], ctx);
    known = known && a.known;
    secret = secret || a.secret;
    deps.insert(deps.end(), a.deps.begin(), a.deps.end());
    // The error kept is the first by position in `parts`, whichever part failed earliest in time.
    if (!err && a.err) err = a.err;
    values[i] = std::move(a.value);
  }
  if (err || !known) {
    result->fulfill(Value(), known, secret, std::move(deps), std::move(err));
  } else {
    result->fulfillValue(build(values), true, secret, std::move(deps), Error());
  }
  result.reset();
  if (own) {
    co_await own->Drained();
    held.done();
  }
}

}  // namespace

std::shared_ptr<OutputState> JoinStates(const CallContext& ctx,
                                        std::vector<std::shared_ptr<OutputState>> parts,
                                        const Type* element, JoinBuilder build) {
  workGroups groups;
  for (const auto& p : parts) {
    if (!p || !p->join()) continue;
    const auto& members = groups.members();
    // Each group counts once: two parts from the same group leave one member, so the join uses
    // that group directly and needs no private one.
    if (std::find(members.begin(), members.end(), p->join()) == members.end()) {
      groups.Append(p->join());
    }
  }
  std::shared_ptr<workGroup> join;
  std::shared_ptr<workGroup> own;
  if (groups.size() == 1) {
    join = groups.members()[0];
  } else if (groups.size() > 1) {
    own = std::make_shared<workGroup>();
    join = own;
    groups.add();
  }
  auto result = newOutputState(join, element, {});
  internal::Spawn(Join(ctx, std::move(parts), result, build, std::move(own), std::move(groups)));
  return result;
}

void CheckPart(const Value& v, const Type* element) {
  // An empty value passes because the builder substitutes a default-constructed element for it.
  util::contract::Assertf(v.empty() || v.type() == element,
                          "an output of %v resolved to a value of type %v", element, v.type());
}

}  // namespace lift_internal

}  // namespace kestro
