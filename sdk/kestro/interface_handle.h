// Input interface handles.
//
// An input interface such as `StringInput` is a value-semantic handle that holds anything
// implementing the interface (the plain `String`, a `StringOutput`, an `ID`, ...) or nothing, so
// that argument records read naturally:
//
//   BucketArgs args{.Bucket = kestro::String("logs")};  // Bucket is a kestro::StringInput
//
// A type implements an interface by naming it in its `kestro_interfaces` tuple; the handle's
// constructor accepts exactly those types, and the type's description lists the same interfaces
// for the dynamic paths. A handle made from a value of a known type binds that type's
// conversions (`ToStringOutputWithContext`, ...) when it is made, in a table of function pointers
// per interface and type (`bound()`); a handle filled by the walkers, which know the held type
// only at run time, calls the named conversion of the held value through its description.
//
// The pattern of a generated interface `FooInput` with the conversion to `FooOutput`:
//
//   class FooInput : public InterfaceHandle {
//    public:
//     template <class T>
//     requires ImplementsInterface<T, FooInput>
//     FooInput(T v) : InterfaceHandle(Value::Of(std::move(v)), &kBound<T>) {}
//     FooOutput ToFooOutputWithContext(const CallContext& ctx) const {
//       if (const auto* b = static_cast<const Conversions*>(bound())) {
//         return b->ToFooOutput(value().data(), ctx);
//       }
//       return Call<FooOutput>("ToFooOutputWithContext", ctx, "FooInput");
//     }
//    private:
//     struct Conversions {
//       FooOutput (*ToFooOutput)(const void*, const CallContext&);
//     };
//     template <class T>
//     static constexpr Conversions kBound{&Convert<T, &T::ToFooOutputWithContext>};
//   };
#ifndef KESTRO_KESTRO_INTERFACE_HANDLE_H_
#define KESTRO_KESTRO_INTERFACE_HANDLE_H_

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro {

namespace interface_internal {
template <class I, class Tuple>
struct Contains : std::false_type {};
template <class I, class... T>
struct Contains<I, std::tuple<T...>> : std::disjunction<std::is_same<I, T>...> {};
}  // namespace interface_internal

// Whether T names the interface I in its `kestro_interfaces` tuple.
template <class T, class I>
concept ImplementsInterface = requires {
  typename T::kestro_interfaces;
}
&&interface_internal::Contains<I, typename T::kestro_interfaces>::value;

// The common part of every input interface handle: the held value.
class KESTRO_RUNTIME_EXPORT InterfaceHandle : public InputValue {
 public:
  // The held input, or the empty value.
  const Value& value() const { return value_; }
  // Whether it holds nothing.
  bool empty() const { return value_.empty(); }

 protected:
  // The empty handle.
  InterfaceHandle() = default;
  // Holds `v` with no conversions bound (they are called through its description).
  explicit InterfaceHandle(Value v) : value_(std::move(v)) {}
  // `bound` points at the derived interface's table of the held type's conversions.
  InterfaceHandle(Value v, const void* bound) : value_(std::move(v)), bound_(bound) {}

  // The conversions bound when the handle was made; null when it was filled at run time.
  const void* bound() const { return bound_; }

  // The conversion M of T, called on the held value (an entry of a conversions table).
  template <class T, auto M>
  static auto Convert(const void* self, const CallContext& ctx) {
    return (static_cast<const T*>(self)->*M)(ctx);
  }

  // Calls the named conversion `method` of the held value and returns its result as an O.
  // REQUIRES: the handle holds a value ("%s on an empty %s"), whose type offers `method`.
  template <class O>
  O Call(std::string_view method, const CallContext& ctx, std::string_view handle_name) const {
    return *CallMethod(method, ctx, handle_name).template As<O>();
  }

  // The description of the handle type H (an interface named `name` whose instances hold their
  // value in the `value_` member of this base).
  template <class H>
  static TypeDecl InterfaceDecl(std::string name) {
    TypeOps ops = type_internal::BasicOps<H>();
    ops.held = &HeldBy<H>;
    ops.hold = &HoldIn<H>;
    return DescribeInterface(std::move(name), ops);
  }

 private:
  // The part of every handle's declaration that does not depend on the handle type.
  static TypeDecl DescribeInterface(std::string name, const TypeOps& ops);
  template <class H>
  static const Value* HeldBy(const void* p) {
    const InterfaceHandle& h = *static_cast<const H*>(p);
    return h.value_.empty() ? nullptr : &h.value_;
  }
  template <class H>
  static void HoldIn(void* p, Value v) {
    InterfaceHandle& h = *static_cast<H*>(p);
    h.value_ = std::move(v);
    h.bound_ = nullptr;
  }

 private:
  Value CallMethod(std::string_view method, const CallContext& ctx,
                   std::string_view handle_name) const;

  Value value_;
  const void* bound_ = nullptr;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_INTERFACE_HANDLE_H_
