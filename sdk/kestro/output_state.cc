#include "kestro/output_state.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_set>

#include "common/util/contract/contract.h"
#include "kestro/internal/executor.h"
#include "kestro/internal/output_states.h"

namespace kestro {

void OutputState::Lock::Wait(uint32_t seen) {
  // Contended: mark the lock as waited for, and sleep until it is given up.
  if (seen != 2) seen = word_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    word_.wait(2, std::memory_order_relaxed);
    seen = word_.exchange(2, std::memory_order_acquire);
  }
}

OutputState::OutputState(std::shared_ptr<workGroup> join, const Type* element, Dependencies deps)
    : join_(std::move(join)), element_(element), deps_(std::move(deps)) {}

OutputState::~OutputState() {
  // Nobody can settle this state any more. The waiters are told through Reap: this may be the
  // last reference going away inside a task's own suspension, whose frames must outlive it.
  for (Waiter* w = parked_; w != nullptr;) {
    Waiter* next = w->next_;
    internal::Reap([](void* waiter) { static_cast<Waiter*>(waiter)->Abandoned(); }, w);
    w = next;
  }
}

std::shared_ptr<OutputState> newOutputState(std::shared_ptr<workGroup> join, const Type* element,
                                            Dependencies deps) {
  if (join) join->Add(1);
  return std::make_shared<OutputState>(std::move(join), element, std::move(deps));
}

namespace {

// A group of states in one box: the count, then the states.
struct StateGroupHeader {
  size_t count;
};
static_assert(alignof(OutputState) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a box aligns no further");
constexpr size_t kGroupStatesAt = (sizeof(StateGroupHeader) + alignof(OutputState) - 1) /
                                  alignof(OutputState) * alignof(OutputState);

OutputState* GroupStates(void* group) {
  return std::launder(
      reinterpret_cast<OutputState*>(static_cast<std::byte*>(group) + kGroupStatesAt));
}

// Ends the first `count` states of a group, the last first.
void DestroyStates(OutputState* states, size_t count) {
  while (count > 0) states[--count].~OutputState();
}

struct GroupRequest {
  const std::shared_ptr<workGroup>& join;
  const Type* const* elements;
  size_t count;
  const Dependencies& deps;
};

void BuildGroup(void* at, void* arg) {
  const auto& request = *static_cast<const GroupRequest*>(arg);
  ::new (at) StateGroupHeader{request.count};
  auto* states = reinterpret_cast<OutputState*>(static_cast<std::byte*>(at) + kGroupStatesAt);
  size_t built = 0;
  try {
    for (; built < request.count; ++built) {
      ::new (&states[built]) OutputState(request.join, request.elements[built], request.deps);
    }
  } catch (...) {
    DestroyStates(states, built);
    throw;
  }
}

void DestroyGroup(void* at) {
  DestroyStates(GroupStates(at), static_cast<StateGroupHeader*>(at)->count);
}

}  // namespace

namespace internal {

void NewOutputStates(const std::shared_ptr<workGroup>& join, const Type* const* elements,
                     size_t count, const Dependencies& deps, std::shared_ptr<OutputState>* out) {
  GroupRequest request{join, elements, count, deps};
  std::shared_ptr<void> group = type_internal::NewBox(kGroupStatesAt + count * sizeof(OutputState),
                                                      &BuildGroup, &request, &DestroyGroup);
  if (join) join->Add(static_cast<int>(count));
  OutputState* states = GroupStates(group.get());
  for (size_t i = 0; i < count; ++i) out[i] = std::shared_ptr<OutputState>(group, &states[i]);
}

}  // namespace internal

namespace {

// Awaits `inner` and then gives back the place of an outer state in `join`.
internal::Task<void> ReleaseAfter(std::shared_ptr<OutputState> inner,
                                  std::shared_ptr<workGroup> join) {
  (void)co_await AwaitChain(std::move(inner), CallContext::Background());
  join->Done();
}

}  // namespace

void OutputState::fulfillValue(Value value, bool known, bool secret, Dependencies deps, Error err) {
  Waiter* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (state_ != kPending) {
      if (sleepers_ && sleepers_->count > 0) sleepers_->cond.notify_all();
      return;
    }
    bool done_here = false;
    if (join_) {
      std::shared_ptr<OutputState> inner = getOutputState(value);
      // A held null output has settled already: nothing to wait for.
      if (inner && inner->join() != join_) {
        internal::Spawn(ReleaseAfter(std::move(inner), join_));
      } else {
        done_here = true;
      }
    }
    if (err) {
      state_ = kRejected;
      err_ = std::move(err);
      known_ = true;
      secret_ = secret;
    } else {
      if (!value.empty()) value_ = std::move(value);
      state_ = kResolved;
      known_ = known;
      secret_ = secret;
      mergeDependenciesInto(deps_, std::move(deps));
    }
    if (done_here) join_->Done();
    wake = std::exchange(parked_, nullptr);
    if (sleepers_ && sleepers_->count > 0) sleepers_->cond.notify_all();
  }
  // Settled fields never change again, so they can be read without the lock. A waiter may be
  // gone as soon as it is told, so the next one is read first.
  for (Waiter* w = wake; w != nullptr;) {
    Waiter* next = w->next_;
    w->Settled(CopyOutLocked());
    w = next;
  }
}

Awaited OutputState::CopyOutLocked() const { return Awaited{value_, known_, secret_, deps_, err_}; }

bool OutputState::Park(Waiter* waiter, const CallContext& ctx, Awaited* now) {
  std::lock_guard lock(mu_);
  if (state_ != kPending) {
    *now = CopyOutLocked();
    return false;
  }
  if (Error e = ctx.Err()) {
    *now = Awaited{Value(), true, false, {}, std::move(e)};
    return false;
  }
  waiter->next_ = parked_;
  parked_ = waiter;
  return true;
}

Awaited OutputState::awaitOnce(const CallContext& ctx) {
  std::unique_lock lock(mu_);
  if (state_ != kPending) return CopyOutLocked();
  // Blocking for real: on a worker the pool must be able to make up for this thread, or the
  // task that would settle this state might never run.
  lock.unlock();
  internal::BlockingRegion blocking;
  if (blocking.status()) return Awaited{Value(), true, false, {}, blocking.status()};
  lock.lock();
  while (state_ == kPending) {
    if (Error e = ctx.Err()) return Awaited{Value(), true, false, {}, std::move(e)};
    if (!sleepers_) sleepers_ = std::make_unique<Sleepers>();
    Sleepers& sleepers = *sleepers_;
    ++sleepers.count;
    sleepers.cond.wait(lock);
    --sleepers.count;
  }
  return CopyOutLocked();
}

Awaited OutputState::await(const CallContext& ctx) {
  Awaited total{Value(), true, false, {}, Error()};
  OutputState* current = this;
  std::shared_ptr<OutputState> hold;  // keeps links after the first alive
  for (;;) {
    Awaited once = current->awaitOnce(ctx);
    total.known = total.known && once.known;
    total.secret = total.secret || once.secret;
    mergeDependenciesInto(total.deps, std::move(once.deps));
    if (!total.known || once.err)
      return Awaited{Value(), total.known, total.secret, total.deps, once.err};
    if (!holdsOutput(once.value)) {
      total.value = std::move(once.value);
      return total;
    }
    hold = getOutputState(once.value);
    if (!hold) {  // the null output: settled and unknown
      return Awaited{Value(), false, total.secret, total.deps, Error()};
    }
    current = hold.get();
  }
}

Dependencies OutputState::dependencies() const {
  std::lock_guard lock(mu_);
  return deps_;
}

uint32_t OutputState::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool holdsOutput(const Value& v) { return !v.empty() && v.type()->ops().output_state != nullptr; }

std::shared_ptr<OutputState> getOutputState(const Value& v) {
  if (!holdsOutput(v)) return nullptr;
  return v.type()->ops().output_state(v.data());
}

Awaited NullAwaited() { return Awaited{Value(), false, false, {}, Error()}; }

Dependencies mergeDependencies(const Dependencies& ours, const Dependencies& theirs) {
  // One side empty: the other side's elements in order, duplicates kept.
  if (ours.empty()) return theirs;
  if (theirs.empty()) return ours;
  // Both present: the union by identity. Its order is not defined and nothing depends on it.
  Dependencies merged;
  merged.reserve(ours.size() + theirs.size());
  constexpr size_t kLinear = 16;  // a value depends on a handful of resources
  if (ours.size() + theirs.size() <= kLinear) {
    for (const Dependencies* list : {&ours, &theirs}) {
      for (const auto& r : *list) {
        if (std::find(merged.begin(), merged.end(), r) == merged.end()) merged.push_back(r);
      }
    }
    return merged;
  }
  std::unordered_set<const Resource*> seen;
  seen.reserve(ours.size() + theirs.size());
  for (const Dependencies* list : {&ours, &theirs}) {
    for (const auto& r : *list) {
      if (seen.insert(r.get()).second) merged.push_back(r);
    }
  }
  return merged;
}

void mergeDependenciesInto(Dependencies& ours, Dependencies&& theirs) {
  if (theirs.empty()) return;
  if (ours.empty()) {
    ours = std::move(theirs);
    return;
  }
  ours = mergeDependencies(ours, theirs);
}

internal::Task<Awaited> AwaitChain(std::shared_ptr<OutputState> state, CallContext ctx) {
  Awaited total{Value(), true, false, {}, Error()};
  for (;;) {
    Awaited once = co_await OutputState::AwaitOnce(std::move(state), ctx);
    total.known = total.known && once.known;
    total.secret = total.secret || once.secret;
    mergeDependenciesInto(total.deps, std::move(once.deps));
    if (!total.known || once.err) {
      co_return Awaited{Value(), total.known, total.secret, std::move(total.deps), once.err};
    }
    if (!holdsOutput(once.value)) {
      total.value = std::move(once.value);
      co_return total;
    }
    state = getOutputState(once.value);
    if (!state) co_return Awaited{Value(), false, total.secret, std::move(total.deps), Error()};
  }
}

}  // namespace kestro
