// ApplyT: deriving an output by running a function on another output's value.
//
//   StringOutput name = ...;
//   IntOutput length = name.ApplyT([](const std::string& s) { return static_cast<int>(s.size());
//   }); StringOutput checked = name.ApplyT([](const std::string& s) -> Result<std::string> {
//     if (s.empty()) return NewError("empty name");
//     return s;
//   });
//   auto with_ctx = name.ApplyTWithContext(ctx, [](const CallContext& c, const std::string& s)
//   {...});
//
// The applier runs on a task of its own once the source is known; an unknown or failed source
// passes through without calling it. Its shape is checked when the program is built:
//   - it takes one parameter (the value) or two (a `const CallContext&`, then the value);
//   - the value parameter takes the element type E itself, the any-holder `Any`, or a named or
//     plain form of E's representation (a `String` for a std::string output), which the value is
//     converted to;
//   - it returns one value R, or two: `std::tuple<R, Error>`, `std::pair<R, Error>` or
//     `Result<R>`.
// The result's output type is picked from R: the output type registered for R, else R itself when
// it is an output, else AnyOutput.
#ifndef KESTRO_KESTRO_APPLY_H_
#define KESTRO_KESTRO_APPLY_H_

#include <exception>
#include <functional>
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
  using type = T;
};
template <class T>
requires requires { typename T::representation_type; }
struct Representation<T> {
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

template <class P, class E>
constexpr bool kConvertible =
    !std::is_same_v<P, E> &&
    std::is_same_v<typename Representation<P>::type, typename Representation<E>::type>;

template <class R>
struct OutputFor {
  using registered = typename OutputTypeOf<R>::type;
  using type = std::conditional_t<!std::is_void_v<registered>, registered,
                                  std::conditional_t<std::is_base_of_v<Output, R>, R, AnyOutput>>;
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
    const kestro::Value source = v.empty() ? kestro::Value::Of(E{}) : v;
    if constexpr (std::is_same_v<P, E>) {
      return *source.As<E>();
    } else {
      return *convert(source, TypeOf<P>()).template As<P>();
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

template <class E>
bool HoldsElement(const kestro::Value& v) {
  return v.empty() || v.type() == TypeOf<E>() || std::is_same_v<E, Any>;
}

// Runs the applier on the settled value and settles the result.
template <class A, class E, class F>
void Finish(OutputState& result, const CallContext& ctx, F& fn, Awaited a) {
  if (a.err || !a.known) {
    result.fulfill(kestro::Value(), a.known, a.secret, std::move(a.deps), std::move(a.err));
    return;
  }
  util::contract::Assertf(HoldsElement<E>(a.value), "output of %v resolved to a value of type %v",
                          TypeOf<E>(), a.value.type());
  auto [value, err] = Invoke<A>(fn, ctx, ElementArgument<typename A::Param, E>(a.value));
  if (err) {
    result.reject(std::move(err));
    return;
  }
  Dependencies deps = std::move(a.deps);
  if constexpr (std::is_base_of_v<Output, typename A::Value>) {
    Dependencies inner = value.dependencies();
    deps.insert(deps.end(), inner.begin(), inner.end());
  }
  result.resolveValue(kestro::Value::Of(std::move(value)), true, a.secret, std::move(deps));
}

// The rest of a chain whose first link resolved to another output: awaited on a task.
template <class A, class E, class F>
internal::Task<void> FinishChain(Awaited first, std::shared_ptr<OutputState> result,
                                 CallContext ctx, F fn) {
  Awaited rest = co_await AwaitChain(getOutputState(first.value), ctx);
  rest.known = rest.known && first.known;
  rest.secret = rest.secret || first.secret;
  rest.deps = mergeDependencies(first.deps, rest.deps);
  if (!rest.known) rest.value = kestro::Value();
  Finish<A, E>(*result, ctx, fn, std::move(rest));
}

// A pending apply: parked on its source until it settles, then run on the executor. It is not a
// coroutine: a pending apply costs this object and the result's state.
template <class A, class E, class F>
class ApplyContinuation final : public OutputState::Waiter {
 public:
  ApplyContinuation(std::shared_ptr<OutputState> result, CallContext ctx, F fn)
      : result_(std::move(result)), ctx_(std::move(ctx)), fn_(std::move(fn)) {
    internal::TaskTracker::Started();
  }
  ~ApplyContinuation() override { internal::TaskTracker::Ended(); }

  // Parks on `source`, or runs at once when there is nothing to wait for.
  static void Start(const std::shared_ptr<OutputState>& source,
                    std::unique_ptr<ApplyContinuation> self) {
    Awaited now = NullAwaited();
    if (source && source->Park(self.get(), self->ctx_, &now)) {
      self.release();  // owned by the source until it settles
      return;
    }
    Post(self.release(), std::move(now));
  }

  void Settled(Awaited result) override { Post(this, std::move(result)); }
  void Abandoned() override { delete this; }

 private:
  // The settled value travels with the posted work, not in the parked object.
  static void Post(ApplyContinuation* self, Awaited awaited) {
    internal::DefaultExecutor().Post([self, a = std::move(awaited)]() mutable {
      std::unique_ptr<ApplyContinuation>(self)->Run(std::move(a));
    });
  }

  void Run(Awaited awaited) {
    if (!awaited.err && awaited.known && holdsOutput(awaited.value)) {
      internal::Spawn(FinishChain<A, E>(std::move(awaited), std::move(result_), std::move(ctx_),
                                        std::move(fn_)));
      return;
    }
    Finish<A, E>(*result_, ctx_, fn_, std::move(awaited));
  }

  std::shared_ptr<OutputState> result_;
  CallContext ctx_;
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
  using Continuation = apply_internal::ApplyContinuation<A, E, std::decay_t<F>>;
  Continuation::Start(state, std::make_unique<Continuation>(result.getState(), std::move(ctx),
                                                            std::decay_t<F>(std::move(fn))));
  return result;
}

template <class Self, class E>
class AppliesTo {
 public:
  template <class F>
  auto ApplyT(F fn) const {
    return kestro::ApplyTWithContext<E>(self(), CallContext::Background(), std::move(fn));
  }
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

#endif  // KESTRO_KESTRO_APPLY_H_
