/*
 * Keeps a mutex-guarded count of pending work and releases blocked threads and suspended tasks
 * when it reaches zero. Threads recheck the count under the lock, while parked tasks are resumed
 * by whichever thread brought it to zero.
 */
#include "kestro/work_group.h"

#include "common/util/contract/contract.h"

namespace kestro {

void workGroup::Add(int delta) {
  std::vector<internal::Suspended> wake;
  {
    std::lock_guard lock(mu_);
    const int sum = counter_ + delta;
    util::contract::Assertf(sum >= 0,
                            "Adding %d would make workGroup counter negative: %d + %d = %d", delta,
                            counter_, delta, sum);
    counter_ = sum;
    if (sum != 0) return;
    // Taking the list out lets the tasks resume after mu_ is released. A resumed task may use this
    // group again, and mu_ is not recursive.
    wake.swap(parked_);
    cond_.notify_all();
  }
  for (internal::Suspended& s : wake) std::move(s).Resume();
}

void workGroup::Wait() {
  internal::BlockingRegion blocking;
  std::unique_lock lock(mu_);
  cond_.wait(lock, [&] { return counter_ == 0; });
}

int workGroup::counter() const {
  std::lock_guard lock(mu_);
  return counter_;
}

bool workGroup::IsZero() const { return counter() == 0; }

bool workGroup::Park(internal::Suspended waiter) {
  std::lock_guard lock(mu_);
  // Checked again under the lock, because the count can reach zero after await_ready saw it
  // nonzero. A task parked then would have missed its wakeup.
  if (counter_ == 0) {
    std::move(waiter).Release();  // the caller continues at once
    return false;
  }
  parked_.push_back(std::move(waiter));
  return true;
}

void workGroups::add() const {
  for (const auto& g : groups_) g->Add(1);
}

void workGroups::done() const {
  for (const auto& g : groups_) g->Done();
}

}  // namespace kestro
