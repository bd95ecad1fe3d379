/*
 * Runs an applier once its source has settled and settles the result output from what it returns.
 * StartApply either parks the applier on an unsettled source or posts it at once; both paths meet
 * in ApplyRunner::Post, which queues Run on the default executor. Run calls Finish directly, or
 * spawns FinishChain first when the settled value itself holds an output. The applier is owned
 * through a raw pointer while parked or queued, and through a unique_ptr from Run onwards.
 */
#include "kestro/apply.h"

#include "common/util/contract/contract.h"
#include "kestro/lift.h"

namespace kestro::apply_internal {
namespace {

// Runs the applier on the settled value and settles the result.
void Finish(OutputState& result, const CallContext& ctx, ApplierBase& applier, Awaited a) {
  if (a.err || !a.known) {
    result.fulfill(Value(), a.known, a.secret, std::move(a.deps), std::move(a.err));
    return;
  }
  Applied applied = applier.Call(ctx, a.value);
  // An applier's error passes on neither the secret flag nor the source's settled dependencies.
  if (applied.err) {
    result.reject(std::move(applied.err));
    return;
  }
  Dependencies deps = std::move(a.deps);
  if (std::shared_ptr<OutputState> inner = getOutputState(applied.value)) {
    Dependencies more = inner->dependencies();
    deps.insert(deps.end(), more.begin(), more.end());
  }
  result.resolveValue(std::move(applied.value), true, a.secret, std::move(deps));
}

// The rest of a chain whose first link resolved to another output: awaited on a task.
internal::Task<void> FinishChain(Awaited first, std::unique_ptr<ApplierBase> applier,
                                 std::shared_ptr<OutputState> result, CallContext ctx) {
  // The parameters are taken by value so that the coroutine still owns them after this suspension.
  Awaited rest = co_await AwaitChain(getOutputState(first.value), ctx);
  rest.known = rest.known && first.known;
  rest.secret = rest.secret || first.secret;
  rest.deps = mergeDependencies(first.deps, rest.deps);
  // Without a known value Finish takes its early branch, so the applier is not called.
  if (!rest.known) rest.value = Value();
  Finish(*result, ctx, *applier, std::move(rest));
}

}  // namespace

struct ApplyRunner {
  // The settled value travels with the posted work, not in the parked object.
  static void Post(ApplierBase* self, Awaited awaited) {
    internal::DefaultExecutor().Post([self, a = std::move(awaited)]() mutable {
      Run(std::unique_ptr<ApplierBase>(self), std::move(a));
    });
  }

  static void Run(std::unique_ptr<ApplierBase> self, Awaited awaited) {
    // Both fields are moved out first because the call below gives self away, and the order in
    // which its arguments are evaluated is not fixed.
    std::shared_ptr<OutputState> result = std::move(self->result_);
    CallContext ctx = std::move(self->ctx_);
    if (!awaited.err && awaited.known && holdsOutput(awaited.value)) {
      internal::Spawn(
          FinishChain(std::move(awaited), std::move(self), std::move(result), std::move(ctx)));
      return;
    }
    Finish(*result, ctx, *self, std::move(awaited));
  }
};

ApplierBase::ApplierBase() { internal::TaskTracker::Started(); }
ApplierBase::~ApplierBase() { internal::TaskTracker::Ended(); }

void ApplierBase::Settled(Awaited result) { ApplyRunner::Post(this, std::move(result)); }
void ApplierBase::Abandoned() { delete this; }

void StartApply(const std::shared_ptr<OutputState>& source, std::shared_ptr<OutputState> result,
                CallContext ctx, std::unique_ptr<ApplierBase> applier) {
  // These must be set before Park: from then on the source may call Settled, and Run takes both
  // fields from the applier.
  applier->result_ = std::move(result);
  applier->ctx_ = std::move(ctx);
  Awaited now = NullAwaited();
  if (source && source->Park(applier.get(), applier->ctx_, &now)) {
    applier.release();  // owned by the source until it settles
    return;
  }
  ApplyRunner::Post(applier.release(), std::move(now));
}

void CheckElement(const Value& v, const Type* element) {
  // Empty passes because ElementArgument replaces it with E{}.
  util::contract::Assertf(v.empty() || v.type() == element,
                          "output of %v resolved to a value of type %v", element, v.type());
}

Value InputResult(const CallContext& ctx, const Type* output_type, Value in) {
  // An interface handle: what it holds.
  if (in.type()->kind() == Kind::kAny && in.type()->ops().held != nullptr) {
    const Value* held = in.type()->ops().held(in.data());
    if (held == nullptr) return Value();
    in = *held;
  }
  if (holdsOutput(in)) return in;
  const Type* element = output_type->ElementType();
  if (in.type() == element) return in;
  // A plain or named scalar (a `String` for a std::string output).
  const auto scalar = [](const Type* t) { return t->kind() <= Kind::kString; };
  // This relies on Kind listing the scalars up to kString. For example, String("a!") becomes the
  // std::string "a!" for a StringOutput.
  if (scalar(in.type()) && scalar(element) && in.type()->ConvertibleTo(element)) {
    return convert(in, element);
  }
  return toOutputTWithContext(ctx, output_type, in);
}

}  // namespace kestro::apply_internal
