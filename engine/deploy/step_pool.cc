/*
 * Runs posted closures on a fixed set of threads that share one queue, one mutex and a count of
 * running work. The destructor drains first and only then sets the stop flag, so the joins wait
 * for idle workers.
 */
#include "engine/deploy/step_pool.h"

#include <algorithm>

namespace kestro::engine {

StepPool::StepPool(int workers) {
  for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { Loop(); });
}

StepPool::~StepPool() {
  Drain();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void StepPool::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void StepPool::Drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void StepPool::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // Empty here means stop_ is set; queued work is still taken after a stop.
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    work();
    // Destroys the closure and its captures outside the lock and before running_ drops, so Drain
    // cannot return while they are still alive.
    work = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) cv_.notify_all();
  }
}

}  // namespace kestro::engine
