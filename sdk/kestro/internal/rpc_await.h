// Awaiting an engine call from a task: the task suspends until the call's completion callback
// runs, instead of blocking a thread for the call's duration.
//
//   Result<RegisterResourceResponse> r = co_await internal::AwaitRpc<RegisterResourceResponse>(
//       [&](kestrorpc::Callback<RegisterResourceResponse> done) {
//         monitor.RegisterResource(ctx, std::move(request), std::move(done));
//       });
#ifndef KESTRO_KESTRO_INTERNAL_RPC_AWAIT_H_
#define KESTRO_KESTRO_INTERNAL_RPC_AWAIT_H_

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "common/util/result.h"
#include "kestro/internal/task.h"
#include "proto/callback.h"

namespace kestro::internal {

template <class Response, class Start>
class RpcAwaiter {
 public:
  explicit RpcAwaiter(Start start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    // The callback may run before `start_` returns (a mock answers on the calling thread) or on
    // any other thread; it continues the task on the executor. Nothing here touches the awaiter
    // after the call has started.
    auto task = std::make_shared<Suspended>(Suspended::Of(h));
    start_(kestrorpc::Callback<Response>([this, task](Result<Response> r) {
      result_.emplace(std::move(r));
      std::move(*task).Resume();
    }));
  }
  Result<Response> await_resume() { return std::move(*result_); }

 private:
  Start start_;
  std::optional<Result<Response>> result_;
};

// Starts the call with `start(callback)` and suspends the task until the callback has run.
template <class Response, class Start>
RpcAwaiter<Response, Start> AwaitRpc(Start start) {
  return RpcAwaiter<Response, Start>(std::move(start));
}

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_RPC_AWAIT_H_
