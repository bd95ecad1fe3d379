/*
 * Implements type-erased values by passing each operation to the ops table of the value's Type, so
 * this code needs no knowledge of the C++ type behind an address. A Value shares ownership of its
 * data, while a ValueRef carries only an address and must not outlive the data. Field and At
 * narrow a ref to a part of the same storage, so writes through the result change the original.
 */
#include "common/types/value.h"

#include "common/util/contract/contract.h"

namespace kestro {

namespace contract = util::contract;

Value Value::Zero(const Type* type) {
  contract::Requiref(type != nullptr, "type", "must not be null");
  return Value(type, type->ops().make());
}

Value Value::Copy() const {
  // An empty value has a null type, so it must return before the ops are reached.
  if (empty()) return Value();
  return Value(type_, type_->ops().copy(data_.get()));
}

// The ref aliases data that other copies of this Value may share, so a write shows in all of them.
// An empty value gives a ref that isn't valid().
ValueRef Value::MutableRef() { return ValueRef(type_, data_.get()); }

ValueRef ValueRef::Field(size_t i) const {
  contract::Assertf(type_->kind() == Kind::kRecord && i < type_->fields().size(), "field %d of %v",
                    i, type_);
  const kestro::Field& f = type_->fields()[i];
  return ValueRef(f.type_desc(), f.access(data_));
}

ValueRef ValueRef::At(size_t i) const {
  contract::Assertf(type_->ops().at != nullptr && i < Size(), "element %d of %v", i, type_);
  return ValueRef(type_->elem(), type_->ops().at(data_, i));
}

size_t ValueRef::Size() const {
  // Types without a size operation count as having no elements.
  return type_->ops().size != nullptr ? type_->ops().size(data_) : 0;
}

void ValueRef::Assign(const Value& v) const {
  // Types must match exactly, with no conversion: a string Value doesn't fit a ref to an Any, and
  // an empty Value fails against a typed ref.
  contract::Assertf(v.type() == type_, "cannot assign a %v to a %v", v.type(), type_);
  type_->ops().assign(data_, v.data());
}

Value ValueRef::Copy() const { return Value(type_, type_->ops().copy(data_)); }

std::string KestroTypeName(const Value& v) { return v.empty() ? "<nil>" : v.type()->name(); }

void KestroFormat(FormatState& st, const Value& v) {
  if (v.empty()) {
    st.FormatNil();
    return;
  }
  const Type* t = v.type();
  const TypeOps& ops = t->ops();
  if (t->kind() == Kind::kString) {
    st.FormatString(ops.get_string(v.data()), t->name());
  } else if (t->kind() == Kind::kBool) {
    st.FormatBool(ops.get_bool(v.data()));
  } else if (t->kind() == Kind::kFloat32 || t->kind() == Kind::kFloat64) {
    st.FormatDouble(ops.get_float(v.data()), t->name());
  } else if (t->kind() >= Kind::kUint8 && t->kind() <= Kind::kUint64) {
    // The range test depends on the unsigned kinds being adjacent in Kind. It precedes the general
    // integer test so that large unsigned values aren't read as signed.
    st.FormatUint(ops.get_uint(v.data()), t->name());
  } else if (IsIntegerKind(t->kind())) {
    st.FormatInt(ops.get_int(v.data()), t->name());
  } else {
    // Everything else shows only its type, so a list of int prints as {[]int32}.
    st.FormatString("{" + t->name() + "}", t->name());
  }
}

TypeDecl Any::KestroDescribe() {
  TypeOps ops = type_internal::BasicOps<Any>();
  ops.held = [](const void* p) -> const Value* {
    const Any* a = static_cast<const Any*>(p);
    return a->empty() ? nullptr : &a->value_;
  };
  ops.hold = [](void* p, Value v) { static_cast<Any*>(p)->value_ = std::move(v); };
  return TypeDecl(Kind::kAny, "interface {}").Interface().Ops(ops);
}

}  // namespace kestro
