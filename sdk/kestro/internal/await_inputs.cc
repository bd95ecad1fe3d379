/*
 * Turns a tree of inputs into plain values. awaitInputs walks an input beside a destination slot,
 * waits for the outputs it meets and writes the results into the slot. It calls itself for held
 * values, list elements, map entries, optionals and record fields, and InputsAwaited::Add folds
 * the flags, dependencies and errors of the parts into one result. peekSettledChain stands apart:
 * it follows an output whose value is another output without ever waiting.
 */
#include "kestro/internal/await_inputs.h"

#include <string>
#include <utility>
#include <vector>

#include "common/util/contract/contract.h"
#include "kestro/convert.h"
#include "kestro/internal/inputs.h"
#include "kestro/output.h"

namespace kestro::internal {
namespace {

namespace contract = util::contract;

// A plain scalar stored into its named form or back (a bool into the `Bool` elements of a bool
// list): the copy converts.
bool IsScalarConversion(const Type* from, const Type* to) {
  // Kinds up to kString count as scalars, so this test rests on the order of the Kind values.
  return from->kind() == to->kind() && from->kind() <= Kind::kString && from->ConvertibleTo(to);
}

bool IsHolder(const Type* t) { return t->kind() == Kind::kAny && t->ops().hold != nullptr; }

// Stores `v` in the slot: a copy of a value of the slot's type, or `v` held by an any-holder.
void Store(ValueRef dest, const Value& v) {
  if (v.type() == dest.type()) {
    dest.Assign(v);
  } else {
    contract::Assertf(IsHolder(dest.type()), "%s not assignable to %s", v.type()->name(),
                      dest.type()->name());
    // The value may be borrowed from the input being walked, so the holder gets a copy of its own.
    dest.type()->ops().hold(dest.data(), v.Copy());
  }
}

}  // namespace

// Returns true when the chain has ended in a value, an unknown or an error, and false at an
// unsettled link, which is left in out.pending. The pointers in `out` refer into the settled
// states or to out.merged, so the head state must stay alive while they are read.
bool peekSettledChain(const std::shared_ptr<OutputState>& state, SettledChain& out) {
  static const Dependencies kNone;
  out = SettledChain{};
  out.deps = &kNone;
  if (!state) return true;  // unknown, no value, no error
  out.known = true;
  const OutputState* link = state.get();
  std::shared_ptr<OutputState> held;  // `link` after the head
  for (;;) {
    std::optional<OutputState::SettledView> once = link->peekSettled();
    if (!once) {
      out.pending = link == state.get() ? state : std::move(held);
      return false;
    }
    // One unknown link makes the chain unknown and one secret link makes it secret, even if the
    // later links are not.
    out.known = out.known && once->known;
    out.secret = out.secret || once->secret;
    if (!once->deps.empty()) {
      if (out.deps->empty()) {
        out.deps = &once->deps;
      } else {
        out.merged = mergeDependencies(*out.deps, once->deps);
        out.deps = &out.merged;
      }
    }
    if (!out.known || once->err) {
      if (once->err) out.err = &once->err;
      return true;
    }
    if (!holdsOutput(once->value)) {
      out.value = &once->value;
      return true;
    }
    // The next link is held by this one's settled value, which never changes again.
    held = getOutputState(once->value);
    if (!held) {
      out.known = false;
      return true;
    }
    link = held.get();
  }
}

// The first error added is the one kept. Dependencies are appended without removing duplicates.
void InputsAwaited::Add(InputsAwaited part) {
  known = known && part.known;
  secret = secret || part.secret;
  deps.insert(deps.end(), part.deps.begin(), part.deps.end());
  if (!err) err = std::move(part.err);
}

// The task holds bare pointers to the input and the slot, so both must outlive it.
Task<InputsAwaited> awaitInputs(CallContext ctx, const Type* type, const void* data,
                                const Type* declared, ValueRef dest) {
  contract::Requiref(type != nullptr && data != nullptr, "v", "must be valid");
  const Type* vt = type;
  bool assign_input = false;
  Value converted;  // keeps a converted input alive for the rest of the walk

  if (type->Implements(InputInterface())) {
    // An interface handle: walk what it holds, declared with the interface's type.
    if (IsHolder(type)) {
      const Value* held = type->ops().held(data);
      if (held == nullptr) co_return InputsAwaited{};
      co_return co_await awaitInputs(ctx, held->type(), held->data(), type, dest);
    }
    vt = type->ElementType();
    if (vt != dest.type() && dest.type() != AnyType()) {
      if (std::optional<Value> out =
              callToOutputMethod(ctx, Value::Borrowed(type, data), dest.type())) {
        converted = std::move(*out);
        type = converted.type();
        data = converted.data();
        vt = dest.type();
      } else if (!vt->AssignableTo(dest.type()) && !IsScalarConversion(vt, dest.type())) {
        // With no conversion to the slot's type, the slot can still take the input object itself,
        // provided that the declared type fits it.
        if (!declared->AssignableTo(dest.type())) {
          contract::Failf("cannot convert an input of type %T to a value of type %v",
                          Value::Borrowed(type, data), dest.type());
        }
        assign_input = true;
      }
    }
    if (type->ops().output_state != nullptr) {
      Awaited a = co_await AwaitChain(type->ops().output_state(data), ctx);
      // An unknown or failed output leaves the slot unwritten but still reports its dependencies.
      if (a.err || !a.known) co_return InputsAwaited{a.known, a.secret, std::move(a.deps), a.err};
      if (assign_input) {
        // The wait supplied the flags and dependencies; the slot receives the output itself, not
        // its value.
        Store(dest, Value::Borrowed(type, data));
      } else {
        Store(dest, a.value.empty() ? Value::Zero(type->ElementType()) : a.value);
      }
      co_return InputsAwaited{true, a.secret, std::move(a.deps), Error()};
    }
    if (getResolvedValue(Value::Borrowed(type, data))) {
      Store(dest, Value::Borrowed(type, data));
      co_return InputsAwaited{};
    }
    // Continue with the input's own value.
    if (type->kind() == Kind::kOptional && vt->kind() != Kind::kOptional) {
      // An absent optional leaves the slot as it was.
      if (!type->ops().has(data)) co_return InputsAwaited{};
      data = type->ops().get(const_cast<void*>(data));
      type = type->elem();
      contract::Assertf(type->ElementType() == vt, "input element type must be %v, got %v", vt,
                        type->ElementType());
    }
    if (assign_input) vt = type;
  }

  contract::Assertf(vt->AssignableTo(dest.type()) || IsScalarConversion(vt, dest.type()),
                    "%s not assignable to %s", vt->name(), dest.type()->name());

  // An any-holder slot is filled through a fresh value of the walked type.
  Value fresh;
  ValueRef slot = dest;
  if (IsHolder(dest.type()) && vt != dest.type()) {
    fresh = Value::Zero(vt);
    slot = fresh.MutableRef();
  }

  InputsAwaited result;
  const TypeOps& ops = type->ops();
  switch (type->kind()) {
    case Kind::kArray:
    case Kind::kList: {
      const size_t n = ops.size(data);
      // Sized before the loop so that slot.At(i) exists for each element; an array slot has a
      // fixed length.
      if (type->kind() == Kind::kList) slot.type()->ops().resize(slot.data(), n);
      for (size_t i = 0; i < n; ++i) {
        const void* element = ops.at(const_cast<void*>(data), i);
        result.Add(co_await awaitInputs(ctx, type->elem(), element, type->elem(), slot.At(i)));
      }
      break;
    }
    case Kind::kMap: {
      std::vector<std::pair<std::string, const void*>> entries;
      // The entries are collected first because the callback is an ordinary lambda and cannot
      // suspend this coroutine.
      ops.for_each(data, [&](const std::string& k, const void* v) { entries.emplace_back(k, v); });
      slot.type()->ops().clear(slot.data());
      const Type* slot_elem = slot.type()->elem();
      for (const auto& [key, value] : entries) {
        Value element = Value::Zero(slot_elem);
        InputsAwaited part =
            co_await awaitInputs(ctx, type->elem(), value, type->elem(), element.MutableRef());
        // Only known entries without an error are inserted. With "a" known and "b" unknown, the
        // slot holds just "a" and the result as a whole is unknown.
        if (!part.err && part.known) {
          slot_elem->ops().assign(slot.type()->ops().insert(slot.data(), key), element.data());
        }
        result.Add(std::move(part));
      }
      break;
    }
    case Kind::kAny:
      if (const Value* held = ops.held != nullptr ? ops.held(data) : nullptr) {
        result = co_await awaitInputs(ctx, held->type(), held->data(), held->type(), slot);
      }
      break;
    case Kind::kOptional:
      if (ops.has(data)) {
        const void* inner = ops.get(const_cast<void*>(data));
        void* target = slot.type()->ops().emplace(slot.data());
        result = co_await awaitInputs(ctx, type->elem(), inner, type->elem(),
                                      ValueRef(slot.type()->elem(), target));
      }
      break;
    case Kind::kRecord: {
      auto mapping = mapStructTypes(type, slot.type());
      const auto fields = type->fields();
      for (size_t i = 0; i < fields.size(); ++i) {
        const FieldMapping m = mapping(i, slot.data());
        const void* field = fields[i].access(const_cast<void*>(data));
        result.Add(
            co_await awaitInputs(ctx, fields[i].type_desc(), field, fields[i].type_desc(), m.slot));
      }
      break;
    }
    default:
      if (type == slot.type()) {
        slot.Assign(Value::Borrowed(type, data));
      } else {
        slot.Assign(convert(Value::Borrowed(type, data), slot.type()));
      }
  }
  // `fresh` has a type only when an any-holder slot needed it, and it is moved in once the walk
  // has filled it.
  if (fresh.type() != nullptr) dest.type()->ops().hold(dest.data(), std::move(fresh));
  co_return result;
}

}  // namespace kestro::internal
