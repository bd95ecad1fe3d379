// Dynamically typed values.
//
// `Value` is an owned, type-erased value: a description and shared data. Copies share the data,
// so a Value is cheap to copy and must be treated as immutable once it has been published (stored
// in an output, handed to another task). Code that builds a fresh value writes it through a
// `ValueRef` before publishing it.
//
// `ValueRef` is a non-owning (type, address) pair through which the walkers read and write parts
// of values: list elements, map entries, optional contents, record fields, any-holder contents.
//
// `Any` is the any-holder: a slot that can hold a value of any type. Its description is
// `AnyType()`, which every type is assignable to.
#ifndef KESTRO_COMMON_TYPES_VALUE_H_
#define KESTRO_COMMON_TYPES_VALUE_H_

#include <memory>
#include <string>
#include <utility>

#include "common/types/type.h"
#include "kestro_types_export.h"

namespace kestro {

class ValueRef;

// An owned, type-erased value: a description and shared data; immutable once published.
class KESTRO_TYPES_EXPORT Value {
 public:
  // The empty value (holds nothing, has no type).
  Value() = default;
  // REQUIRES: `data` points at an instance of `type`; both null for the empty value.
  Value(const Type* type, std::shared_ptr<void> data) : type_(type), data_(std::move(data)) {}

  // A value holding `v`.
  template <class T>
  static Value Of(T v) {
    using D = std::remove_cvref_t<T>;
    return Value(TypeOf<D>(), type_internal::BoxOf<D>(&type_internal::BuildMovedAt<D>, &v));
  }
  // A fresh zero value of `type`.
  static Value Zero(const Type* type);
  // A view of `data` (an instance of `type`) that does not own it: the caller keeps the data
  // alive for as long as the view is used (the walkers borrow the parts of a value they walk).
  static Value Borrowed(const Type* type, const void* data) {
    return Value(type, std::shared_ptr<void>(std::shared_ptr<void>(), const_cast<void*>(data)));
  }

  // Whether this is the empty value.
  bool empty() const { return type_ == nullptr; }
  // The description of the held value; null when empty.
  const Type* type() const { return type_; }
  // The address of the held instance; null when empty.
  const void* data() const { return data_.get(); }

  // The held T, or null when this does not hold exactly a T.
  template <class T>
  const T* As() const {
    return type_ == TypeOf<T>() ? static_cast<const T*>(data_.get()) : nullptr;
  }

  // A deep copy (fresh data) that the caller may change.
  Value Copy() const;

  // Write access for the code that owns a fresh value. REQUIRES: not yet published.
  ValueRef MutableRef();

 private:
  const Type* type_ = nullptr;
  std::shared_ptr<void> data_;
};

// A (type, address) view of a value or of part of one.
class KESTRO_TYPES_EXPORT ValueRef {
 public:
  // The invalid view: no type, no address.
  ValueRef() = default;
  // A view of the instance of `type` at `data`.
  ValueRef(const Type* type, void* data) : type_(type), data_(data) {}
  // A view of `v`.
  template <class T>
  static ValueRef To(T& v) {
    return ValueRef(TypeOf<T>(), &v);
  }

  // The description of the viewed value.
  const Type* type() const { return type_; }
  // The address of the viewed value.
  void* data() const { return data_; }
  // Whether the view has a type and an address.
  bool valid() const { return type_ != nullptr && data_ != nullptr; }

  // The viewed T, or null when this does not view exactly a T.
  template <class T>
  T* As() const {
    return type_ == TypeOf<T>() ? static_cast<T*>(data_) : nullptr;
  }

  // Record field i. REQUIRES: a record with more than i fields.
  ValueRef Field(size_t i) const;
  // List or array element i. REQUIRES: a list or array with more than i elements.
  ValueRef At(size_t i) const;
  // The number of elements of a list, array or map; 0 for other kinds.
  size_t Size() const;

  // Copies `v` in. REQUIRES: v's type is this type.
  void Assign(const Value& v) const;
  // A copy of the referenced value as an owned Value.
  Value Copy() const;

 private:
  const Type* type_ = nullptr;
  void* data_ = nullptr;
};

// The any-holder. Empty by default.
class KESTRO_TYPES_EXPORT Any {
 public:
  // Holds nothing.
  Any() = default;
  // Holds `v`; the empty Value gives the empty any-holder.
  explicit Any(Value v) : value_(std::move(v)) {}
  // Holds a copy of `v`.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Any> &&
           !std::is_same_v<std::remove_cvref_t<T>, Value>) explicit Any(T v)
      : value_(Value::Of(std::move(v))) {}

  // The held value; empty when it holds nothing.
  const Value& value() const { return value_; }
  // Whether it holds nothing.
  bool empty() const { return value_.empty(); }

  // The description `AnyType()` gives.
  static TypeDecl KestroDescribe();

 private:
  Value value_;
};

// The description of any value (the description of `Any`).
inline const Type* AnyType() { return TypeOf<Any>(); }

// %T of a Value prints its type's name; %v prints scalars in their natural form and other values
// as their type's name in braces.
KESTRO_TYPES_EXPORT std::string KestroTypeName(const Value& v);
KESTRO_TYPES_EXPORT void KestroFormat(FormatState& st, const Value& v);

}  // namespace kestro

#endif  // KESTRO_COMMON_TYPES_VALUE_H_
