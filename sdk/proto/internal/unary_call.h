// One unary call over gRPC's callback API, adapted to the clients' callbacks and call contexts.
#ifndef KESTRO_PROTO_INTERNAL_UNARY_CALL_H_
#define KESTRO_PROTO_INTERNAL_UNARY_CALL_H_

#include <google/protobuf/message_lite.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <functional>
#include <memory>
#include <utility>

#include "common/util/call_context.h"
#include "common/util/result.h"
#include "proto/callback.h"
#include "proto/internal/call_tracker.h"
#include "proto/internal/callback_scope.h"
#include "proto/internal/response_parser.h"
#include "proto/rpc_error.h"

namespace kestrorpc::internal {

// Sends protobuf requests and receives the responses as bytes, which ParseResponse parses.
using GenericStub = grpc::TemplatedGenericStub<google::protobuf::MessageLite, grpc::ByteBuffer>;

// Starts the unary call `method` (its full path, e.g. "/kestrorpc.Engine/Log") on `stub`. The
// call's context carries `ctx`'s deadline and is cancelled when `ctx` is; `done` gets the parsed
// response or the call's `RpcError` (a response that does not parse is one, whatever the
// status), and the call is tracked by `tracker` until `done` has returned and the call is
// destroyed.
template <class Request, class Response>
void StartUnaryCall(GenericStub& stub, const char* method, CallTracker& tracker,
                    const kestro::CallContext& ctx, Request request, Callback<Response> done) {
  // Everything the call owns. It keeps itself alive (`self`) until its completion drops it; the
  // cancellation hook holds it only while it cancels.
  struct Call {
    grpc::ClientContext context;
    Request request;
    grpc::ByteBuffer response;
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
  auto on_done = [call, method, &tracker](const grpc::Status& status) {
    // No cancellation may touch the context once the call is over (this waits for one that is
    // running on another thread).
    call->on_cancel = kestro::CallContext::Registration();
    {
      CallbackScope scope;
      Callback<Response> done = std::move(call->done);
      if (!status.ok()) {
        done(StatusToError(status));
      } else {
        Response response;
        if (kestro::Error err = ParseResponse(call->response, method, &response)) {
          done(err);
        } else {
          done(std::move(response));
        }
      }
    }
    tracker.Untrack(&call->context);
    std::shared_ptr<Call> self = std::move(call->self);
    self.reset();
    tracker.Done();
  };
  stub.UnaryCall(&call->context, method, grpc::StubOptions(), &call->request, &call->response,
                 std::move(on_done));
}

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_UNARY_CALL_H_
