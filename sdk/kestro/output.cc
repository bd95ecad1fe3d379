/*
 * Ties output handles to type descriptions. A described output type implements both interfaces,
 * and newOutput relies on that description to accept the type and to box a handle over a fresh
 * pending state. Settling and waiting are left to OutputState.
 */
#include "kestro/output.h"

#include "common/util/contract/contract.h"

namespace kestro {

namespace contract = util::contract;

const Type* InputInterface() { return TypeOf<Input>(); }

TypeDecl output_internal::DescribeOutput(std::string name, const TypeOps& ops, TypeRef element) {
  TypeDecl decl(Kind::kOther, std::move(name));
  decl.Ops(ops).ElementType(element).Implements(&InputInterface).Implements(&OutputInterface);
  return decl;
}

const Type* OutputInterface() {
  // A tag: no instance of the interface itself is ever made.
  static const Type* const type = new Type(TypeDecl(Kind::kAny, "kestro.Output").Interface());
  return type;
}

Input::Input(Value v) : value_(std::move(v)) {
  // Tests value_ because v has already been moved from.
  contract::Requiref(value_.empty() || value_.type()->Implements(InputInterface()), "v",
                     "%v is not an input", value_.type());
}

const Type* Input::ElementType() const {
  return value_.empty() ? nullptr : value_.type()->ElementType();
}

TypeDecl Input::KestroDescribe() {
  TypeOps ops = type_internal::BasicOps<Input>();
  // The pointer returned leads into the Input itself, so it must not outlive that Input.
  ops.held = [](const void* p) -> const Value* {
    const Input* in = static_cast<const Input*>(p);
    return in->empty() ? nullptr : &in->value_;
  };
  ops.hold = [](void* p, Value v) { static_cast<Input*>(p)->value_ = std::move(v); };
  return TypeDecl(Kind::kAny, "kestro.Input").Interface().Ops(ops);
}

Value newOutput(std::shared_ptr<workGroup> join, const Type* output_type, Dependencies deps) {
  contract::Requiref(output_type->Implements(OutputInterface()), "type",
                     "type %v does not implement Output", output_type);
  contract::Assertf(output_type->ops().make_with_state != nullptr,
                    "type %v does not embed an OutputState field", output_type);
  const Type* element = output_type->ElementType();
  // A non-null join is counted up by one here, and the count stays raised until the state settles;
  // a type without an element type gets AnyType().
  auto state = newOutputState(std::move(join), element ? element : AnyType(), std::move(deps));
  return Value(output_type, output_type->ops().make_with_state(std::move(state)));
}

Result<std::string> Output::MarshalJSON() const {
  return NewError("Outputs can not be marshaled to JSON");
}

Awaited awaitWithContext(const CallContext& ctx, const Output& output) {
  // The null output answers unknown at once, without consulting ctx.
  if (!output.getState()) return NullAwaited();
  // await keeps only later links alive, so output must hold the first state throughout the call.
  return output.getState()->await(ctx);
}

}  // namespace kestro
