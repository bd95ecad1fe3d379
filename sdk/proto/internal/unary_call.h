// One unary call over gRPC's callback API, adapted to the clients' callbacks and call contexts.
#ifndef KESTRO_PROTO_INTERNAL_UNARY_CALL_H_
#define KESTRO_PROTO_INTERNAL_UNARY_CALL_H_

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <memory>
#include <utility>

#include "common/util/call_context.h"
#include "common/util/result.h"
#include "proto/callback.h"
#include "proto/internal/call_tracker.h"
#include "proto/internal/callback_scope.h"
#include "proto/rpc_error.h"

namespace kestrorpc::internal {

// Starts a unary call: `start(context, request, response, on_done)` is the stub's callback-API
// method (`stub->async()->Method`). The context carries `ctx`'s deadline and is cancelled when
// `ctx` is; `done` gets the response or the call's `RpcError`, and the call is tracked by
// `tracker` until `done` has returned and the call is destroyed.
template <class Request, class Response, class Start>
void StartUnaryCall(CallTracker& tracker, const kestro::CallContext& ctx, Request request,
                    Callback<Response> done, Start&& start) {
  // Everything the call owns. It keeps itself alive (`self`) until its completion drops it; the
  // cancellation hook holds it only while it cancels.
  struct Call {
    grpc::ClientContext context;
    Request request;
    Response response;
    Callback<Response> done;
    kestro::CallContext::Registration on_cancel;
    std::shared_ptr<Call> self;
  };
  auto owner = std::make_shared<Call>();
  Call* call = owner.get();
  call->self = owner;
  call->request = std::move(request);
  call->done = std::move(done);
  if (auto deadline = ctx.Deadline()) call->context.set_deadline(*deadline);

  tracker.Add(&call->context);
  // Registered before the call starts, so a cancellation never misses it; a context cancelled
  // before the start makes gRPC end the call as soon as it starts.
  call->on_cancel = ctx.OnCancel([weak = std::weak_ptr<Call>(owner)] {
    if (auto live = weak.lock()) live->context.TryCancel();
  });
  owner.reset();

  // gRPC copies this function while starting the call, so it holds no ownership: only the
  // completion's drop of `self` ends the call, and it does so before `Done`, so that the channel
  // reference inside the context is never the last one (a channel destroyed on one of gRPC's
  // callback threads tears down the queue that thread serves).
  auto on_done = [call, &tracker](const grpc::Status& status) {
    // No cancellation may touch the context once the call is over (this waits for one that is
    // running on another thread).
    call->on_cancel = kestro::CallContext::Registration();
    {
      CallbackScope scope;
      Callback<Response> done = std::move(call->done);
      if (status.ok()) {
        done(std::move(call->response));
      } else {
        done(StatusToError(status));
      }
    }
    tracker.Untrack(&call->context);
    std::shared_ptr<Call> self = std::move(call->self);
    self.reset();
    tracker.Done();
  };
  std::forward<Start>(start)(&call->context, &call->request, &call->response, on_done);
}

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_UNARY_CALL_H_
