#include "kestro/internal/executor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/util/contract/contract.h"

namespace kestro::internal {
namespace {

thread_local bool t_on_default_worker = false;
// Work a worker posted for itself: run next on the same thread, before the shared queue. A
// task that resumes its successor thus continues it without waking another thread.
thread_local std::function<void()>* t_next = nullptr;

// A pool that starts workers as work arrives, up to `target_` runnable workers. Workers that
// block in a BlockingRegion do not count as runnable, so the pool may run `target_` workers plus
// the blocked ones. A worker beyond that number exits when it finds no work.
class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(int target) : target_(target) {}

  void Post(std::function<void()> fn) override {
    if (t_on_default_worker && t_next != nullptr && !*t_next) {
      *t_next = std::move(fn);
      return;
    }
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(fn));
    queued_.store(queue_.size(), std::memory_order_release);
    // A worker that is spinning will take it (and wake another if more is queued).
    if (spinning_ > 0) return;
    if (idle_ > 0) {
      lock.unlock();
      cv_.notify_one();
      return;
    }
    MaybeSpawnLocked();
  }

  void EnterBlocking() {
    std::lock_guard lock(mu_);
    ++blocked_;
    // Work kept for this thread must not wait for it to unblock.
    if (t_next != nullptr && *t_next) {
      queue_.push_back(std::move(*t_next));
      *t_next = nullptr;
      if (idle_ > 0) cv_.notify_one();
    }
    if (!queue_.empty() && idle_ == 0) MaybeSpawnLocked();
  }

  void LeaveBlocking() {
    std::lock_guard lock(mu_);
    --blocked_;
  }

 private:
  void MaybeSpawnLocked() {
    if (workers_ - blocked_ >= target_) return;
    ++workers_;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error& e) {
      --workers_;
      // Queued work still runs on the existing workers; with none at all nothing could.
      util::contract::Assertf(workers_ > 0, "cannot start a worker thread: %v", e.what());
    }
  }

  void Run() {
    t_on_default_worker = true;
    std::function<void()> next;
    t_next = &next;
    std::unique_lock lock(mu_);
    for (;;) {
      if (!queue_.empty()) {
        std::function<void()> fn = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        // More work than this worker: share it, unless a spinner will pick it up.
        const bool wake_another = !queue_.empty() && idle_ > 0 && spinning_ == 0;
        lock.unlock();
        if (wake_another) cv_.notify_one();
        fn();
        fn = nullptr;  // destroy captures before taking the lock again
        // Then the work it kept for this thread, one item at a time (each may keep one more);
        // everything else it posted went to the shared queue, which the other workers serve.
        while (next) {
          fn = std::move(next);
          next = nullptr;
          fn();
          fn = nullptr;
        }
        lock.lock();
        continue;
      }
      if (workers_ - blocked_ > target_) break;  // a surplus worker: leave
      // Spin a little before sleeping: work posted meanwhile costs no wake-up. The queue is
      // checked again under the lock afterwards, so nothing posted during the spin is missed.
      ++spinning_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (queued_.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      --spinning_;
      if (!queue_.empty()) continue;
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    --workers_;
  }

  // How long an idle worker looks for new work before it sleeps.
  static constexpr std::chrono::microseconds kSpin{50};

  const int target_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int workers_ = 0;
  int idle_ = 0;
  int blocked_ = 0;
  int spinning_ = 0;               // workers looking for work before they sleep
  std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
};

ThreadPool& Pool() {
  // Never destroyed: workers may still be parked when static destructors run.
  static ThreadPool* pool =
      new ThreadPool(std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
  return *pool;
}

}  // namespace

Executor& DefaultExecutor() { return Pool(); }

BlockingRegion::BlockingRegion() : on_worker_(t_on_default_worker) {
  if (on_worker_) Pool().EnterBlocking();
}

BlockingRegion::~BlockingRegion() {
  if (on_worker_) Pool().LeaveBlocking();
}

}  // namespace kestro::internal
