// Awaiting an engine call from a task: the task suspends until the call's completion callback
// runs, instead of blocking a thread for the call's duration.
//
//   Result<RegisterResourceResponse> r = co_await internal::AwaitRpc<RegisterResourceResponse>(
//       [&](kestrorpc::Callback<RegisterResourceResponse> done) {
//         monitor.RegisterResource(ctx, std::move(request), std::move(done));
//       });
//
// A call whose response the caller holds (`...InPlace`) is awaited with AwaitRpcInPlace, which
// gives the call's error (empty once the response has been filled in).
#ifndef KESTRO_KESTRO_INTERNAL_RPC_AWAIT_H_
#define KESTRO_KESTRO_INTERNAL_RPC_AWAIT_H_

#include <coroutine>
#include <optional>
#include <utility>

#include "common/util/result.h"
#include "kestro/internal/task.h"
#include "proto/callback.h"

namespace kestro::internal {

// What both awaiters share: the suspended task, which the callback resumes. The callback holds
// only the awaiter's address, so that it fits inside its function object and costs no
// allocation; the awaiter lives in the suspended task's frame until the callback resumes it,
// and a client runs every callback exactly once.
template <class Outcome, class Start, class Callback>
class RpcAwaiterBase {
 public:
  explicit RpcAwaiterBase(Start start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    // The callback may run before `start_` returns (a mock answers on the calling thread) or on
    // any other thread; it continues the task on the executor, which may then end the frame
    // holding this awaiter. Nothing here touches the awaiter after the call has started.
    task_ = Suspended::Of(h);
    start_(Callback([this](auto r) {
      outcome_.emplace(std::move(r));
      std::move(task_).Resume();
    }));
  }
  Outcome await_resume() { return std::move(*outcome_); }

 private:
  Start start_;
  Suspended task_;
  std::optional<Outcome> outcome_;
};

template <class Response, class Start>
using RpcAwaiter = RpcAwaiterBase<Result<Response>, Start, kestrorpc::Callback<Response>>;

// Starts the call with `start(callback)` and suspends the task until the callback has run.
template <class Response, class Start>
RpcAwaiter<Response, Start> AwaitRpc(Start start) {
  return RpcAwaiter<Response, Start>(std::move(start));
}

// Starts an in-place call with `start(callback)` and suspends the task until the callback has
// run; gives the call's error.
template <class Start>
RpcAwaiterBase<Error, Start, kestrorpc::InPlaceCallback> AwaitRpcInPlace(Start start) {
  return RpcAwaiterBase<Error, Start, kestrorpc::InPlaceCallback>(std::move(start));
}

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_RPC_AWAIT_H_
