#include "kestro/output_state.h"

#include <algorithm>
#include <condition_variable>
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

OutputState::~OutputState() {
  // Nobody can settle this state any more. The waiters are told through Reap: this may be the
  // last reference going away inside a task's own suspension, whose frames must outlive it.
  for (Waiter* w = parked_; w != nullptr;) {
    Waiter* next = w->next_;
    internal::Reap([](void* waiter) { static_cast<Waiter*>(waiter)->Abandoned(); }, w);
    w = next;
  }
  if (state_.load(std::memory_order_relaxed) == kRejected) {
    err_.~Error();
  } else {
    value_.~Value();
  }
}

namespace {

// The condition variables blocking waiters sleep on, shared by states whose addresses hash
// alike: a state wakes every sleeper of its stripe, and each sleeper looks at its own state again.
std::condition_variable_any& SleepersOf(const void* state) {
  constexpr size_t kStripes = 64;
  // Never destroyed: a blocking waiter may still sleep while static destructors run.
  static auto* const stripes = new std::condition_variable_any[kStripes];
  const auto at = reinterpret_cast<uintptr_t>(state);
  return stripes[(at >> 4 ^ at >> 10) % kStripes];
}

}  // namespace

// Builds states where their work group is kept (see OutputState::kNoJoin and the rest).
struct OutputStateMaker {
  // A state without a work group.
  struct Plain final : OutputState {
    Plain(const Type* element, Dependencies deps)
        : OutputState(element, std::move(deps), kNoJoin) {}
  };
  // A state with its work group just after it.
  struct Joined final : OutputState {
    Joined(std::shared_ptr<workGroup> join, const Type* element, Dependencies deps)
        : OutputState(element, std::move(deps), kJoinAfter), join(std::move(join)) {}
    const std::shared_ptr<workGroup> join;
  };

  // A block of states: this header, then the states.
  struct BlockHeader {
    size_t count;
    std::shared_ptr<workGroup> join;
  };
  static_assert(alignof(OutputState) <= type_internal::kBoxAlignment, "a box aligns no further");
  static constexpr size_t kStatesAt = (sizeof(BlockHeader) + alignof(OutputState) - 1) /
                                      alignof(OutputState) * alignof(OutputState);
  static constexpr size_t kMaxBlock = 255 - OutputState::kJoinInBlock;

  static OutputState* States(void* block) {
    return std::launder(reinterpret_cast<OutputState*>(static_cast<std::byte*>(block) + kStatesAt));
  }
  static const BlockHeader& HeaderOf(const OutputState* s) {
    const OutputState* first = s - (s->join_at_ - OutputState::kJoinInBlock);
    return *std::launder(reinterpret_cast<const BlockHeader*>(
        reinterpret_cast<const std::byte*>(first) - kStatesAt));
  }

  // Ends the first `count` states of a block, the last first.
  static void DestroyStates(OutputState* states, size_t count) {
    while (count > 0) states[--count].~OutputState();
  }

  struct BlockRequest {
    const std::shared_ptr<workGroup>& join;
    const Type* const* elements;
    size_t count;
    const Dependencies& deps;
  };

  static void BuildBlock(void* at, void* arg) {
    const auto& request = *static_cast<const BlockRequest*>(arg);
    auto* header = ::new (at) BlockHeader{request.count, request.join};
    auto* states = reinterpret_cast<OutputState*>(static_cast<std::byte*>(at) + kStatesAt);
    size_t built = 0;
    try {
      for (; built < request.count; ++built) {
        const auto join_at = static_cast<uint8_t>(request.join ? OutputState::kJoinInBlock + built
                                                               : size_t{OutputState::kNoJoin});
        ::new (&states[built]) OutputState(request.elements[built], request.deps, join_at);
      }
    } catch (...) {
      DestroyStates(states, built);
      header->~BlockHeader();
      throw;
    }
  }

  static void DestroyBlock(void* at) {
    auto* header = static_cast<BlockHeader*>(at);
    DestroyStates(States(at), header->count);
    header->~BlockHeader();
  }
};

// What every state needs inline: the lock and flags, the element type, the dependencies, the
// waiters and the value (or error).
static_assert(sizeof(void*) != 8 || sizeof(OutputState) <= 56, "an output state grew");

const std::shared_ptr<workGroup>& OutputState::join() const {
  static const std::shared_ptr<workGroup> none;
  switch (join_at_) {
    case kNoJoin:
      return none;
    case kJoinAfter:
      return static_cast<const OutputStateMaker::Joined*>(this)->join;
    default:
      return OutputStateMaker::HeaderOf(this).join;
  }
}

std::shared_ptr<OutputState> newOutputState(std::shared_ptr<workGroup> join, const Type* element,
                                            Dependencies deps) {
  if (!join) return std::make_shared<OutputStateMaker::Plain>(element, std::move(deps));
  join->Add(1);
  return std::make_shared<OutputStateMaker::Joined>(std::move(join), element, std::move(deps));
}

namespace internal {

void NewOutputStates(const std::shared_ptr<workGroup>& join, const Type* const* elements,
                     size_t count, const Dependencies& deps, std::shared_ptr<OutputState>* out) {
  using Maker = OutputStateMaker;
  // A state finds its block's header from its position, which a byte holds: a resource with more
  // outputs than one block takes has them in several blocks.
  for (size_t first = 0; first < count; first += Maker::kMaxBlock) {
    const size_t n = std::min(count - first, Maker::kMaxBlock);
    Maker::BlockRequest request{join, elements + first, n, deps};
    std::shared_ptr<void> block =
        type_internal::NewBox(Maker::kStatesAt + n * sizeof(OutputState), &Maker::BuildBlock,
                              &request, &Maker::DestroyBlock);
    if (join) join->Add(static_cast<int>(n));
    OutputState* states = Maker::States(block.get());
    for (size_t i = 0; i < n; ++i) out[first + i] = std::shared_ptr<OutputState>(block, &states[i]);
  }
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

OutputState::Waiter* OutputState::SettleLocked(Value& value, bool known, bool secret,
                                               Dependencies& deps, Error& err) {
  if (sleepers_) SleepersOf(this).notify_all();
  if (state_.load(std::memory_order_relaxed) != kPending) return nullptr;
  bool done_here = false;
  const std::shared_ptr<workGroup>& join = this->join();
  if (join) {
    std::shared_ptr<OutputState> inner = getOutputState(value);
    // A held null output has settled already: nothing to wait for.
    if (inner && inner->join() != join) {
      internal::Spawn(ReleaseAfter(std::move(inner), join));
    } else {
      done_here = true;
    }
  }
  if (err) {
    value_.~Value();
    ::new (&err_) Error(std::move(err));
    known_ = true;
    secret_ = secret;
    state_.store(kRejected, std::memory_order_release);
  } else {
    if (!value.empty()) value_ = std::move(value);
    known_ = known;
    secret_ = secret;
    mergeDependenciesInto(deps_, std::move(deps));
    state_.store(kResolved, std::memory_order_release);
  }
  if (done_here) join->Done();
  return std::exchange(parked_, nullptr);
}

void OutputState::fulfillValue(Value value, bool known, bool secret, Dependencies deps, Error err) {
  Waiter* wake;
  {
    std::lock_guard lock(mu_);
    wake = SettleLocked(value, known, secret, deps, err);
  }
  // Settled fields never change again, so they can be read without the lock. A waiter may be
  // gone as soon as it is told, so the next one is read first.
  for (Waiter* w = wake; w != nullptr;) {
    Waiter* next = w->next_;
    w->Settled(CopyOutLocked());
    w = next;
  }
}

Awaited OutputState::CopyOutLocked() const {
  if (state_.load(std::memory_order_relaxed) == kRejected) {
    return Awaited{Value(), known_, secret_, deps_, err_};
  }
  return Awaited{value_, known_, secret_, deps_, Error()};
}

bool OutputState::Park(Waiter* waiter, const CallContext& ctx, Awaited* now) {
  if (SettledNow()) {
    *now = CopyOutLocked();
    return false;
  }
  std::lock_guard lock(mu_);
  if (state_.load(std::memory_order_relaxed) != kPending) {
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
  if (SettledNow()) return CopyOutLocked();
  std::unique_lock lock(mu_);
  if (state_.load(std::memory_order_relaxed) != kPending) return CopyOutLocked();
  // Blocking for real: on a worker the pool must be able to make up for this thread, or the
  // task that would settle this state might never run.
  lock.unlock();
  internal::BlockingRegion blocking;
  if (blocking.status()) return Awaited{Value(), true, false, {}, blocking.status()};
  lock.lock();
  while (state_.load(std::memory_order_relaxed) == kPending) {
    if (Error e = ctx.Err()) return Awaited{Value(), true, false, {}, std::move(e)};
    sleepers_ = true;
    SleepersOf(this).wait(lock);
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

uint32_t OutputState::state() const { return state_.load(std::memory_order_acquire); }

bool holdsOutput(const Value& v) { return !v.empty() && v.type()->ops().output_state != nullptr; }

std::shared_ptr<OutputState> getOutputState(const Value& v) {
  if (!holdsOutput(v)) return nullptr;
  return v.type()->ops().output_state(v.data());
}

Awaited NullAwaited() { return Awaited{Value(), false, false, {}, Error()}; }

namespace {

// Whether `ours` is already the union of both lists: no element twice, and every one of
// `theirs` among them. Then merging shares `ours` instead of building the same list again (a
// state settled with the dependencies it was made with, a chain over the same resource).
bool IsUnionOf(const Dependencies& ours, const Dependencies& theirs) {
  for (auto r = ours.begin(); r != ours.end(); ++r) {
    if (std::find(ours.begin(), r, *r) != r) return false;
  }
  for (const auto& r : theirs) {
    if (std::find(ours.begin(), ours.end(), r) == ours.end()) return false;
  }
  return true;
}

}  // namespace

Dependencies mergeDependencies(const Dependencies& ours, const Dependencies& theirs) {
  // One side empty: the other side's elements in order, duplicates kept.
  if (ours.empty()) return theirs;
  if (theirs.empty()) return ours;
  // Both present: the union by identity. Its order is not defined and nothing depends on it.
  constexpr size_t kLinear = 16;  // a value depends on a handful of resources
  if (ours.size() + theirs.size() <= kLinear && IsUnionOf(ours, theirs)) return ours;
  Dependencies merged;
  merged.reserve(ours.size() + theirs.size());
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

bool ChainAwaiter::Fold(Awaited once) {
  total_.known = total_.known && once.known;
  total_.secret = total_.secret || once.secret;
  mergeDependenciesInto(total_.deps, std::move(once.deps));
  if (!total_.known || once.err) {
    total_.err = std::move(once.err);
    return true;
  }
  if (!holdsOutput(once.value)) {
    total_.value = std::move(once.value);
    return true;
  }
  next_ = getOutputState(once.value);
  if (!next_) {  // the null output: settled and unknown
    total_.known = false;
    return true;
  }
  return false;
}

bool ChainAwaiter::await_ready() {
  if (!next_) {
    total_ = NullAwaited();
    return true;
  }
  while (next_->SettledNow()) {
    if (Fold(next_->CopyOutLocked())) return true;
  }
  return false;
}

bool ChainAwaiter::ParkOnNext() {
  for (;;) {
    Awaited now;
    if (std::shared_ptr<OutputState> link = std::move(next_); link->Park(this, ctx_, &now)) {
      return true;
    }
    if (Fold(std::move(now))) return false;
  }
}

void ChainAwaiter::Settled(Awaited result) {
  if (Fold(std::move(result)) || !ParkOnNext()) std::move(task_).Resume();
}

void ChainAwaiter::Abandoned() {
  // This awaiter lives in the frame that `doomed` destroys: move the handle out first.
  internal::Suspended doomed = std::move(task_);
}

}  // namespace kestro
