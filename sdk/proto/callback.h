// Completion callbacks of the protocol clients, and the threading rules every client follows.
//
// Threading rules (ResourceMonitorClient, EngineClient and their implementations):
//
// - Every operation may be called from any thread, concurrently with any other. One connection
//   carries any number of calls at once, and calls complete in any order.
// - The asynchronous form of an operation returns without waiting for the peer and runs its
//   callback exactly once, with the response or the error. The callback runs on any thread: the
//   gRPC clients run it on one of gRPC's callback threads; another implementation (a mock) may run
//   it on the calling thread before the operation returns. So never hold, while starting a call,
//   a lock that its callback takes.
// - A callback must return promptly and must not block: it may start further calls with the
//   asynchronous forms, settle values and wake waiters. It must not call a synchronous form,
//   wait for another call, or destroy the client that runs it (the gRPC clients stop all three
//   with a contract failure, since each can deadlock gRPC's callback threads).
// - The synchronous forms block the calling thread until the callback has run.
// - Destroying a gRPC client cancels its calls in flight and waits until their callbacks have
//   returned: no callback of a client runs after its destructor returns.
#ifndef KESTRO_PROTO_CALLBACK_H_
#define KESTRO_PROTO_CALLBACK_H_

#include <functional>

#include "common/util/contract/contract.h"
#include "common/util/result.h"

namespace kestrorpc {

// Receives the outcome of an asynchronous call: the response, or the error that ended the call.
// Runs exactly once, on any thread (see the threading rules above).
template <class Response>
using Callback = std::function<void(kestro::Result<Response>)>;

// Receives the outcome of a call whose response the caller holds (the `...InPlace` forms): an
// empty error once the response has been filled in, or the error that ended the call. Runs
// exactly once, on any thread (see the threading rules above).
using InPlaceCallback = std::function<void(kestro::Error)>;

// `done` itself. REQUIRES: it is callable ("a call needs a completion callback").
template <class Response>
Callback<Response> RequireCallback(Callback<Response> done) {
  kestro::util::contract::Requiref(static_cast<bool>(done), "done",
                                   "a call needs a completion callback");
  return done;
}

// `done` itself. REQUIRES: it is callable ("a call needs a completion callback").
inline InPlaceCallback RequireCallback(InPlaceCallback done) {
  kestro::util::contract::Requiref(static_cast<bool>(done), "done",
                                   "a call needs a completion callback");
  return done;
}

}  // namespace kestrorpc

#endif  // KESTRO_PROTO_CALLBACK_H_
