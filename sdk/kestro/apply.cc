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
internal::Task<void> FinishChain(Awaited first, std::shared_ptr<OutputState> result,
                                 CallContext ctx, std::unique_ptr<ApplierBase> applier) {
  Awaited rest = co_await AwaitChain(getOutputState(first.value), ctx);
  rest.known = rest.known && first.known;
  rest.secret = rest.secret || first.secret;
  rest.deps = mergeDependencies(first.deps, rest.deps);
  if (!rest.known) rest.value = Value();
  Finish(*result, ctx, *applier, std::move(rest));
}

// A pending apply: parked on its source until it settles, then run on the executor. It is not a
// coroutine: a pending apply costs this object, the applier and the result's state.
class ApplyContinuation final : public OutputState::Waiter {
 public:
  ApplyContinuation(std::shared_ptr<OutputState> result, CallContext ctx,
                    std::unique_ptr<ApplierBase> applier)
      : result_(std::move(result)), ctx_(std::move(ctx)), applier_(std::move(applier)) {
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
      internal::Spawn(FinishChain(std::move(awaited), std::move(result_), std::move(ctx_),
                                  std::move(applier_)));
      return;
    }
    Finish(*result_, ctx_, *applier_, std::move(awaited));
  }

  std::shared_ptr<OutputState> result_;
  CallContext ctx_;
  std::unique_ptr<ApplierBase> applier_;
};

}  // namespace

void StartApply(const std::shared_ptr<OutputState>& source, std::shared_ptr<OutputState> result,
                CallContext ctx, std::unique_ptr<ApplierBase> applier) {
  ApplyContinuation::Start(source, std::make_unique<ApplyContinuation>(
                                       std::move(result), std::move(ctx), std::move(applier)));
}

void CheckElement(const Value& v, const Type* element) {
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
  if (scalar(in.type()) && scalar(element) && in.type()->ConvertibleTo(element)) {
    return convert(in, element);
  }
  return toOutputTWithContext(ctx, output_type, in);
}

}  // namespace kestro::apply_internal
