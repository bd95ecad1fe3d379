/*
 * Two ways to turn a runtime-typed value into another type. convert treats an unsupported pair as
 * a contract failure and moves scalars through ConvertScalar by kind. coerceTypeConversion returns
 * an error instead, calling itself for held values, map entries and list elements, so the path to
 * a bad element is built as those calls return. It does not use ConvertScalar: a scalar not
 * assignable to the target is refused even where convert would accept it.
 */
#include "kestro/convert.h"

#include <string>

#include "common/util/contract/contract.h"

namespace kestro {
namespace {

// Copies the scalar held at `src` (of type `from`) into `dst` (of type `to`), both scalar kinds
// of one family (string, bool or numeric).
void ConvertScalar(const Type* from, const void* src, const Type* to, void* dst) {
  const TypeOps& in = from->ops();
  const TypeOps& out = to->ops();
  if (to->kind() == Kind::kString) {
    out.set_string(dst, in.get_string(src));
  } else if (to->kind() == Kind::kBool) {
    out.set_bool(dst, in.get_bool(src));
  } else if (to->kind() == Kind::kFloat32 || to->kind() == Kind::kFloat64) {
    out.set_float(dst, in.get_float(src));
  } else if (from->kind() >= Kind::kUint8 && from->kind() <= Kind::kUint64) {
    // The setter pairs with the source's getter, not with the destination kind: uint64 7 going to
    // int64 is read by get_uint and stored by set_uint.
    out.set_uint(dst, in.get_uint(src));
  } else if (from->kind() == Kind::kFloat32 || from->kind() == Kind::kFloat64) {
    // The cast drops the fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2.
    out.set_int(dst, static_cast<int64_t>(in.get_float(src)));
  } else {
    out.set_int(dst, in.get_int(src));
  }
}

bool IsScalar(Kind k) { return k == Kind::kString || k == Kind::kBool || IsNumericKind(k); }

}  // namespace

Value convert(const Value& v, const Type* target) {
  util::contract::Assertf(!v.empty(), "cannot convert an empty value to %s", target->name());
  // Must precede the any-holder case, or a value that is already an any-holder would be wrapped
  // twice.
  if (v.type() == target) return v;
  if (target == AnyType()) return Value::Of(Any(v));
  util::contract::Assertf(
      v.type()->ConvertibleTo(target) && IsScalar(v.type()->kind()) && IsScalar(target->kind()),
      "cannot convert output value of type %s to %s", v.type()->name(), target->name());
  Value out = Value::Zero(target);
  ConvertScalar(v.type(), v.data(), target, out.MutableRef().data());
  return out;
}

Result<Value> coerceTypeConversion(const Value& src, const Type* target) {
  if (!src.empty() && src.type()->kind() == Kind::kAny) {
    if (const Value* held = src.type()->ops().held(src.data())) {
      return coerceTypeConversion(*held, target);
    }
  }
  // An empty source counts as the any type, which is also the name the final error gives it.
  const Type* from = src.empty() ? AnyType() : src.type();
  if (from->AssignableTo(target)) {
    if (target == from) return src.Copy();
    return Value::Of(Any(src));  // into an any-holder
  }
  if (from->kind() == Kind::kMap && target->kind() == Kind::kMap) {
    Value out = Value::Zero(target);
    void* dst = out.MutableRef().data();
    const Type* elem = from->elem();
    Error failure;
    from->ops().for_each(src.data(), [&](const std::string& key, const void* value) {
      // The callback cannot stop the walk, so entries after the first failure are skipped and the
      // first error is kept.
      if (failure) return;
      Result<Value> e =
          coerceTypeConversion(ValueRef(elem, const_cast<void*>(value)).Copy(), target->elem());
      if (!e.ok()) {
        failure = Errorf("[%#v]: %w", key, e.error());
        return;
      }
      target->elem()->ops().assign(target->ops().insert(dst, key), e->data());
    });
    if (failure) return failure;
    return out;
  }
  if (from->kind() == Kind::kList && target->kind() == Kind::kList) {
    const ValueRef in(from, const_cast<void*>(src.data()));
    const size_t n = in.Size();
    Value out = Value::Zero(target);
    ValueRef dst = out.MutableRef();
    // The loop assigns to existing elements, so the list gets its full length first; an empty
    // source yields an empty list.
    target->ops().resize(dst.data(), n);
    for (size_t i = 0; i < n; ++i) {
      Result<Value> e = coerceTypeConversion(in.At(i).Copy(), target->elem());
      if (!e.ok()) return Errorf("[%d]: %w", i, e.error());
      dst.At(i).Assign(*e);
    }
    return out;
  }
  return Errorf("expected value of type %s, not %s", target->name(), from->name());
}

}  // namespace kestro
