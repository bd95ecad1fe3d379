// Turns an asynchronous call into a blocking one.
#ifndef KESTRO_PROTO_INTERNAL_AWAIT_H_
#define KESTRO_PROTO_INTERNAL_AWAIT_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/util/contract/contract.h"
#include "common/util/result.h"
#include "proto/callback.h"
#include "proto/internal/callback_scope.h"

namespace kestrorpc::internal {

// Calls `start` with a callback and blocks until that callback has run; returns what it got.
// `start` must arrange for the callback to run exactly once, on any thread.
// REQUIRES: not called from inside a completion callback.
template <class Response, class Start>
kestro::Result<Response> Await(Start&& start) {
  kestro::util::contract::Requiref(!InCallback(), "thread",
                                   "a synchronous call may not be made from a callback");
  // Shared with the callback, which may still be returning when the waiter wakes.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<kestro::Result<Response>> result;
  };
  auto state = std::make_shared<State>();
  std::forward<Start>(start)(Callback<Response>([state](kestro::Result<Response> result) {
    std::lock_guard lock(state->mu);
    state->result.emplace(std::move(result));
    state->cv.notify_one();
  }));
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->result.has_value(); });
  return std::move(*state->result);
}

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_AWAIT_H_
