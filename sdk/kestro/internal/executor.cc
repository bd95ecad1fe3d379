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
#include "kestro/internal/cpu_quota.h"

namespace kestro::internal {
namespace {

thread_local bool t_on_default_worker = false;
// Work a worker posted for itself: run next on the same thread, before the shared queue. A
// task that resumes its successor thus continues it without waking another thread.
thread_local std::function<void()>* t_next = nullptr;

std::atomic<bool> g_fail_thread_starts{false};

// A pool that starts workers as work arrives, up to `target_` runnable workers. Workers that
// block in a BlockingRegion do not count as runnable: before one blocks, the pool starts another
// in its place when it would otherwise have fewer than `target_` runnable workers, so the tasks
// the blocked one waits for can still run. At most kMaxBlockedWorkers may block at once; beyond
// that, or when no thread can be started, the blocking call fails instead of risking a stall. A
// worker beyond the runnable number exits when it finds no work.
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

  // Declares the calling worker blocked. Fails, leaving it runnable, when too many workers are
  // blocked already or no worker can be started in its place.
  Error EnterBlocking() {
    std::lock_guard lock(mu_);
    if (blocked_ >= kMaxBlockedWorkers) {
      return Errorf(
          "cannot block a worker thread: %d workers are blocked already, the most the runtime "
          "allows; inside an applier, return an output or use ApplyT instead of waiting",
          blocked_);
    }
    ++blocked_;
    if (workers_ - blocked_ < target_) {
      if (std::string failure = SpawnLocked(); !failure.empty()) {
        --blocked_;
        return Errorf("cannot block a worker thread: no worker can be started in its place: %s",
                      failure);
      }
    }
    // Work kept for this thread must not wait for it to unblock.
    if (t_next != nullptr && *t_next) {
      queue_.push_back(std::move(*t_next));
      queued_.store(queue_.size(), std::memory_order_release);
      *t_next = nullptr;
      if (idle_ > 0) cv_.notify_one();
    }
    return Error();
  }

  void LeaveBlocking() {
    std::lock_guard lock(mu_);
    --blocked_;
    // A worker started in this one's place is surplus now: let a sleeping one see it and leave.
    if (idle_ > 0 && workers_ - blocked_ > target_) cv_.notify_one();
  }

  PoolStats Stats() {
    std::lock_guard lock(mu_);
    return PoolStats{target_, workers_, blocked_};
  }

 private:
  void MaybeSpawnLocked() {
    if (workers_ - blocked_ >= target_) return;
    std::string failure = SpawnLocked();
    // Queued work still runs on the existing workers; with none at all nothing could.
    util::contract::Assertf(failure.empty() || workers_ > 0, "cannot start a worker thread: %s",
                            failure);
  }

  // Starts one worker; the reason when it cannot be started.
  std::string SpawnLocked() {
    if (g_fail_thread_starts.load(std::memory_order_relaxed)) {
      return "Resource temporarily unavailable";
    }
    ++workers_;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error& e) {
      --workers_;
      return e.what();
    }
    return "";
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
      if (workers_ - blocked_ > target_) break;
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
  static ThreadPool* pool = new ThreadPool(DefaultWorkerCount());
  return *pool;
}

}  // namespace

int DefaultWorkerCount() { return std::max(2, AvailableCpus()); }

Executor& DefaultExecutor() { return Pool(); }

BlockingRegion::BlockingRegion() {
  if (!t_on_default_worker) return;
  status_ = Pool().EnterBlocking();
  entered_ = !status_;
}

BlockingRegion::~BlockingRegion() {
  if (entered_) Pool().LeaveBlocking();
}

namespace executor_testing {
PoolStats Stats() { return Pool().Stats(); }
void FailThreadStarts(bool fail) { g_fail_thread_starts.store(fail); }
}  // namespace executor_testing

}  // namespace kestro::internal
