// The workers that run a deployment's steps: at most `parallel` resource operations at once.
#ifndef KESTRO_ENGINE_DEPLOY_STEP_POOL_H_
#define KESTRO_ENGINE_DEPLOY_STEP_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kestro_engine_deploy_export.h"

namespace kestro::engine {

// A fixed set of worker threads taking work in the order it was posted.
//
// Thread rules: `Post` from any thread, including a worker; `Drain` and the destructor from a
// thread that is not a worker.
class KESTRO_ENGINE_DEPLOY_EXPORT StepPool {
 public:
  explicit StepPool(int workers);
  // Waits for the work posted so far (Drain), then stops the workers.
  ~StepPool();
  StepPool(const StepPool&) = delete;
  StepPool& operator=(const StepPool&) = delete;

  void Post(std::function<void()> work);
  // Waits until no work is queued or running.
  void Drain();

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_DEPLOY_STEP_POOL_H_
