#include "proto/internal/call_tracker.h"

#include "common/util/contract/contract.h"
#include "proto/internal/callback_scope.h"

namespace kestrorpc::internal {

using kestro::util::contract::Assertf;
using kestro::util::contract::Requiref;

CallTracker::~CallTracker() {
  std::lock_guard lock(mu_);
  Assertf(pending_ == 0, "a client was destroyed with %d calls in flight", pending_);
}

void CallTracker::Add(TrackedCall* call) {
  std::lock_guard lock(mu_);
  Requiref(!closing_, "client", "a call was started on a client that is being destroyed");
  call->prev = nullptr;
  call->next = cancellable_;
  if (cancellable_ != nullptr) cancellable_->prev = call;
  cancellable_ = call;
  ++pending_;
}

void CallTracker::Untrack(TrackedCall* call) {
  std::lock_guard lock(mu_);
  if (call->prev != nullptr) {
    call->prev->next = call->next;
  } else if (cancellable_ == call) {
    cancellable_ = call->next;
  }
  if (call->next != nullptr) call->next->prev = call->prev;
  call->prev = call->next = nullptr;
}

void CallTracker::Done() {
  std::lock_guard lock(mu_);
  if (--pending_ == 0) drained_.notify_all();
}

void CallTracker::CancelAllAndWait() {
  // Waiting here from a callback thread would keep that thread from running the very
  // completions this waits for (including, from inside one of this client's callbacks, its own).
  Requiref(!InCallback(), "thread", "a client may not be destroyed from a callback");
  std::unique_lock lock(mu_);
  closing_ = true;
  for (TrackedCall* call = cancellable_; call != nullptr; call = call->next) {
    call->context.TryCancel();
  }
  drained_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace kestrorpc::internal
