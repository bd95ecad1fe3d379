// ApplyT: deriving an output by running a function on another output's value.
//
// clang-format off
//   StringOutput name = ...;
//   IntOutput length = name.ApplyT([](const std::string& s) { return static_cast<int>(s.size()); });
//   StringOutput checked = name.ApplyT([](const std::string& s) -> Result<std::string> {
//     if (s.empty()) return NewError("empty name");
//     return s;
//   });
//   auto tagged = name.ApplyTWithContext(ctx, [](const CallContext& c, const std::string& s) {
//     return s + "-tagged";
//   });
// clang-format on
//
// The applier runs on a task of its own once the source is known; an unknown or failed source
// passes through without calling it. Its shape is checked when the program is built:
//   - it takes one parameter (the value) or two (a `const CallContext&`, then the value);
//   - the value parameter takes the element type E itself, the any-holder `Any`, a named or
//     plain form of E's representation (a `String` for a std::string output), or another
//     arithmetic type of E's kind (an `int64_t` for an int output, a `float` for a double one),
//     which the value is converted to;
//   - it returns one value R, or two: `std::tuple<R, Error>`, `std::pair<R, Error>` or
//     `Result<R>`.
// The result's output type is picked from R: the output type registered for R; else R itself
// when it is an output; else, when R is an input (a plain `String`, an input interface such as
// `StringPtrInput`), the output type registered for the element type of R (or of the concrete
// type registered for the interface R: `String` for `StringPtrInput`, so a `StringOutput`);
// else AnyOutput.
//
// Only the shape check and the call of the applier are templates; awaiting the source, settling
// the result and following a returned output are compiled once (apply.cc).
#ifndef KESTRO_KESTRO_APPLY_H_
#define KESTRO_KESTRO_APPLY_H_

#include <exception>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/util/result.h"
#include "kestro/convert.h"
#include "kestro/families_fwd.h"
#include "kestro/internal/task.h"
#include "kestro/output.h"
#include "kestro/output_type_of.h"

namespace kestro {

// The representation a named scalar wraps (`String` wraps std::string); the type itself for
// plain scalars and strings. Named scalars declare `using representation_type = ...`.
template <class T>
struct Representation {
  // The type itself.
  using type = T;
};
// A named scalar's representation: the type it declares as `representation_type`.
template <class T>
requires requires { typename T::representation_type; }
struct Representation<T> {
  // The representation the named scalar declares.
  using type = typename T::representation_type;
};

namespace apply_internal {

template <class F>
struct Callable;
template <class R, class... A>
struct Callable<R(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct Callable<R (*)(A...)> : Callable<R(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> : Callable<R(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> : Callable<R(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) noexcept> : Callable<R(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const noexcept> : Callable<R(A...)> {};
template <class R, class... A>
struct Callable<R (*)(A...) noexcept> : Callable<R(A...)> {};

template <class F>
concept HasSignature = requires {
  &F::operator();
}
|| std::is_function_v<std::remove_pointer_t<F>>;

template <class F>
struct SignatureOf {
  using type = Callable<decltype(&F::operator())>;
};
template <class F>
requires std::is_function_v<std::remove_pointer_t<F>>
struct SignatureOf<F> {
  using type = Callable<std::remove_pointer_t<F>*>;
};

template <class T>
struct Results {
  static constexpr int count = 1;
  using value = T;
  static constexpr bool second_is_error = true;
};
template <>
struct Results<void> {
  static constexpr int count = 0;
  using value = void;
  static constexpr bool second_is_error = true;
};
template <class... T>
struct Results<std::tuple<T...>> {
  static constexpr int count = sizeof...(T);
  using value = std::tuple_element_t<0, std::tuple<T..., void>>;
  static constexpr bool second_is_error =
      sizeof...(T) != 2 ||
      std::is_convertible_v<std::tuple_element_t<1, std::tuple<T..., void>>, Error>;
};
template <class A, class B>
struct Results<std::pair<A, B>> {
  static constexpr int count = 2;
  using value = A;
  static constexpr bool second_is_error = std::is_convertible_v<B, Error>;
};
template <class A>
struct Results<Result<A>> {
  static constexpr int count = 2;
  using value = A;
  static constexpr bool second_is_error = true;
};

template <class P, class E>
constexpr bool kAssignable = std::is_same_v<P, E> || std::is_same_v<P, Any>;

// Arithmetic representations of one kind: both integers or both floating point (booleans are
// a kind of their own).
template <class A, class B>
constexpr bool kSameNumericKind =
    std::is_arithmetic_v<A>&& std::is_arithmetic_v<B> && !std::is_same_v<A, bool> &&
    !std::is_same_v<B, bool> && std::is_integral_v<A> == std::is_integral_v<B>;

template <class P, class E>
constexpr bool kConvertible =
    !std::is_same_v<P, E> &&
    (std::is_same_v<typename Representation<P>::type, typename Representation<E>::type> ||
     kSameNumericKind<typename Representation<P>::type, typename Representation<E>::type>);

// The element type an input R stands for: its own `element_type`, or that of the concrete type
// registered for the interface R. `void` when it is not known statically.
template <class R>
struct InputElement {
  using type = void;
};
template <class R>
requires requires { typename R::element_type; }
struct InputElement<R> {
  using type = typename R::element_type;
};
template <class R>
requires(!requires { typename R::element_type; } &&
         !std::is_void_v<typename ConcreteInputOf<R>::type>) struct InputElement<R> {
  using type = typename InputElement<typename ConcreteInputOf<R>::type>::type;
};

template <class R>
struct OutputFor {
  using registered = typename OutputTypeOf<R>::type;
  using of_input = std::conditional_t<std::is_void_v<typename InputElement<R>::type>, void,
                                      typename OutputTypeOf<typename InputElement<R>::type>::type>;
  using type = std::conditional_t<
      !std::is_void_v<registered>, registered,
      std::conditional_t<
          std::is_base_of_v<Output, R>, R,
          std::conditional_t<IsInput<R> && !std::is_void_v<of_input>, of_input, AnyOutput>>>;
};

// The checked shape of an applier F for element type E.
template <class F, class E>
struct Applier {
  static_assert(HasSignature<F>,
                "applier must be a function (a generic lambda has no fixed parameter types: "
                "name the parameter types)");
  using Sig = typename SignatureOf<F>::type;
  using Args = typename Sig::args;
  static constexpr size_t kArity = std::tuple_size_v<Args>;
  static_assert(kArity == 1 || kArity == 2, "applier must accept exactly one or two parameters");
  static constexpr bool kTakesContext = kArity == 2;
  using First = std::remove_cvref_t<std::tuple_element_t<0, Args>>;
  static_assert(!kTakesContext ||
                    std::is_convertible_v<const CallContext&, std::tuple_element_t<0, Args>>,
                "applier's first input parameter must be assignable from kestro.CallContext");
  using Param = std::remove_cvref_t<std::tuple_element_t<kArity - 1, Args>>;
  static constexpr bool kConverts = !kAssignable<Param, E> && kConvertible<Param, E>;
  static_assert(kAssignable<Param, E> || kConvertible<Param, E>,
                "applier's element input parameter must be assignable from the output's element "
                "type");
  using Returned = typename Sig::result;
  using R = Results<std::remove_cvref_t<Returned>>;
  static_assert(R::count == 1 || R::count == 2, "applier must return exactly one or two values");
  static_assert(R::second_is_error, "applier's second return type must be assignable to error");
  using Value = std::remove_cvref_t<typename R::value>;
  using output_type = typename OutputFor<Value>::type;
};

// The element value handed to the applier: E itself, an any-holder around it, or its converted
// form.
template <class P, class E>
P ElementArgument(const kestro::Value& v) {
  if constexpr (std::is_same_v<P, Any>) {
    if constexpr (std::is_same_v<E, Any>) {
      if (const Any* held = v.As<Any>()) return *held;
      return Any(v);
    } else {
      return v.empty() ? Any(Value::Of(E{})) : Any(v);
    }
  } else {
    if (v.empty()) return ElementArgument<P, E>(kestro::Value::Of(E{}));
    if constexpr (std::is_same_v<P, E>) {
      return *v.As<E>();
    } else if constexpr (kSameNumericKind<typename Representation<P>::type,
                                          typename Representation<E>::type>) {
      using RP = typename Representation<P>::type;
      using RE = typename Representation<E>::type;
      return P(static_cast<RP>(static_cast<RE>(*v.As<E>())));
    } else {
      return *convert(v, TypeOf<P>()).template As<P>();
    }
  }
}

// Calls the applier; returns the value or the error it reported (or the exception it threw).
template <class A, class F>
std::pair<typename A::Value, Error> Invoke(F& fn, const CallContext& ctx, typename A::Param arg) {
  using Returned = std::remove_cvref_t<typename A::Returned>;
  try {
    auto call = [&]() -> decltype(auto) {
      if constexpr (A::kTakesContext) {
        return fn(ctx, std::move(arg));
      } else {
        return fn(std::move(arg));
      }
    };
    if constexpr (A::R::count == 1) {
      return {call(), Error()};
    } else if constexpr (std::is_same_v<Returned, Result<typename A::Value>>) {
      Returned r = call();
      if (!r.ok()) return {typename A::Value{}, r.error()};
      return {std::move(r).value(), Error()};
    } else {
      auto [value, err] = call();
      return {std::move(value), Error(err)};
    }
  } catch (const std::exception& e) {
    return {typename A::Value{}, Errorf("applier failed: %s", e.what())};
  } catch (...) {
    return {typename A::Value{}, NewError("applier failed with an exception")};
  }
}

// The type-independent part of an apply (apply.cc). An applier is handed the settled value (a
// value of the element type, or empty) and returns the result's value or an error.
struct Applied {
  kestro::Value value;
  Error err;
};
// A pending apply: the applier, parked on its source until it settles, then run on the
// executor (apply.cc). It is not a coroutine: a pending apply costs this one object (with the
// applier's captures) and the result's state.
class KESTRO_RUNTIME_EXPORT ApplierBase : public OutputState::Waiter {
 public:
  ApplierBase();
  ~ApplierBase() override;
  virtual Applied Call(const CallContext& ctx, const kestro::Value& element) = 0;

  void Settled(Awaited result) override;
  void Abandoned() override;

 private:
  friend struct ApplyRunner;
  friend void StartApply(const std::shared_ptr<OutputState>& source,
                         std::shared_ptr<OutputState> result, CallContext ctx,
                         std::unique_ptr<ApplierBase> applier);
  std::shared_ptr<OutputState> result_;
  CallContext ctx_ = CallContext::Background();
};
// Waits for `source` (none: the null output) and then settles `result` with the applier's
// value, following it when it is an output.
KESTRO_RUNTIME_EXPORT void StartApply(const std::shared_ptr<OutputState>& source,
                                      std::shared_ptr<OutputState> result, CallContext ctx,
                                      std::unique_ptr<ApplierBase> applier);
// Asserts that `v` (when present) is a value of the element type `element`.
KESTRO_RUNTIME_EXPORT void CheckElement(const kestro::Value& v, const Type* element);
// The value an input `in` (a plain input or an interface handle) gives an output of type
// `output_type`: a held output as it is, a plain scalar of the element's representation
// converted, anything else lifted (its nested outputs awaited) into an output of that type.
KESTRO_RUNTIME_EXPORT kestro::Value InputResult(const CallContext& ctx, const Type* output_type,
                                                kestro::Value in);

template <class A, class E, class F>
class ApplierOf final : public ApplierBase {
 public:
  explicit ApplierOf(F fn) : fn_(std::move(fn)) {}

  Applied Call(const CallContext& ctx, const kestro::Value& element) override {
    if constexpr (!std::is_same_v<E, Any>) CheckElement(element, TypeOf<E>());
    auto [value, err] = Invoke<A>(fn_, ctx, ElementArgument<typename A::Param, E>(element));
    if (err) return Applied{kestro::Value(), std::move(err)};
    using R = typename A::Value;
    using O = typename A::output_type;
    if constexpr (std::is_void_v<typename OutputTypeOf<R>::type> && !std::is_base_of_v<Output, R> &&
                  IsInput<R> && !std::is_same_v<O, AnyOutput>) {
      return Applied{InputResult(ctx, TypeOf<O>(), kestro::Value::Of(std::move(value))), Error()};
    } else {
      return Applied{kestro::Value::Of(std::move(value)), Error()};
    }
  }

 private:
  F fn_;
};

}  // namespace apply_internal

// ApplyT of an output of element type E: see the file comment.
template <class E, class F>
auto ApplyTWithContext(const Output& source, CallContext ctx, F fn) {
  using A = apply_internal::Applier<std::decay_t<F>, E>;
  using O = typename A::output_type;
  const std::shared_ptr<OutputState>& state = source.getState();
  O result = newOutput<O>(state ? state->join() : nullptr, source.dependencies());
  apply_internal::StartApply(
      state, result.getState(), std::move(ctx),
      std::make_unique<apply_internal::ApplierOf<A, E, std::decay_t<F>>>(std::move(fn)));
  return result;
}

// The ApplyT members of the typed output `Self`, whose element type is E (see the top of this
// file for the applier's shape and how the result's output type is picked).
template <class Self, class E>
class AppliesTo {
 public:
  // An output of `fn` run on this output's value once it is known; an unknown or failed value
  // passes through without calling `fn`.
  template <class F>
  auto ApplyT(F fn) const {
    return kestro::ApplyTWithContext<E>(self(), CallContext::Background(), std::move(fn));
  }
  // As ApplyT, with `ctx` given to the applier (when it takes a context) and honoured while
  // awaiting.
  template <class F>
  auto ApplyTWithContext(CallContext ctx, F fn) const {
    return kestro::ApplyTWithContext<E>(self(), std::move(ctx), std::move(fn));
  }

 private:
  const Output& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace kestro

// AnyOutput, the fallback result type, is itself an output with ApplyT.
#include "kestro/any_output.h"
#include "kestro_runtime_export.h"

#endif  // KESTRO_KESTRO_APPLY_H_
