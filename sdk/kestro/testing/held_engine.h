// Test-only: an engine client that keeps every log call open until the test answers it, so a
// test can look at what happens while a message is on its way.
#ifndef KESTRO_KESTRO_TESTING_HELD_ENGINE_H_
#define KESTRO_KESTRO_TESTING_HELD_ENGINE_H_

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "common/util/errors.h"
#include "proto/engine_client.h"

namespace kestro::test_engine {

class HeldEngine final : public kestrorpc::EngineClient {
 public:
  // Blocks until at least `n` log calls are held.
  void WaitForHeld(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return held_.size() >= n; });
  }
  // Answers every held call with `err` (success when empty).
  void AnswerAll(const Error& err = Error()) {
    std::vector<kestrorpc::Callback<google::protobuf::Empty>> held;
    {
      std::lock_guard lock(mu_);
      held.swap(held_);
    }
    for (auto& done : held) {
      if (err) {
        done(err);
      } else {
        done(google::protobuf::Empty());
      }
    }
  }
  // The requests received so far.
  std::vector<kestrorpc::LogRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 protected:
  void StartLog(const CallContext& /*ctx*/, kestrorpc::LogRequest request,
                kestrorpc::Callback<google::protobuf::Empty> done) override {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
    held_.push_back(std::move(done));
    changed_.notify_all();
  }
  void StartGetRootResource(const CallContext& /*ctx*/, kestrorpc::GetRootResourceRequest,
                            kestrorpc::Callback<kestrorpc::GetRootResourceResponse> done) override {
    done(kestrorpc::GetRootResourceResponse());
  }
  void StartSetRootResource(const CallContext& /*ctx*/, kestrorpc::SetRootResourceRequest,
                            kestrorpc::Callback<kestrorpc::SetRootResourceResponse> done) override {
    done(kestrorpc::SetRootResourceResponse());
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<kestrorpc::LogRequest> requests_;                     // guarded by mu_
  std::vector<kestrorpc::Callback<google::protobuf::Empty>> held_;  // guarded by mu_
};

}  // namespace kestro::test_engine

#endif  // KESTRO_KESTRO_TESTING_HELD_ENGINE_H_
