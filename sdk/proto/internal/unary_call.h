// One unary call over gRPC's callback API, adapted to the clients' callbacks and call contexts.
#ifndef KESTRO_PROTO_INTERNAL_UNARY_CALL_H_
#define KESTRO_PROTO_INTERNAL_UNARY_CALL_H_

#include <google/protobuf/message.h>
#include <google/protobuf/message_lite.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <string>
#include <utility>

#include "common/util/call_context.h"
#include "common/util/result.h"
#include "kestro_rpc_export.h"
#include "proto/callback.h"
#include "proto/internal/call_tracker.h"
#include "proto/internal/callback_scope.h"
#include "proto/internal/response_parser.h"
#include "proto/rpc_error.h"

namespace kestrorpc::internal {

// Sends protobuf requests and receives the responses as bytes, which ParseResponse parses.
using GenericStub = grpc::TemplatedGenericStub<google::protobuf::MessageLite, grpc::ByteBuffer>;

// What a call holds from its start to its completion. The completion runs `finish` exactly once;
// `finish` reads the response, calls EndCall (which destroys this object), then runs the
// caller's callback and tells the tracker the call is done.
struct PendingCall : TrackedCall {
  grpc::ByteBuffer response;
  kestro::CallContext::Registration on_cancel;
  CallTracker* tracker = nullptr;
  const std::string* method = nullptr;
  void (*finish)(PendingCall* call, const grpc::Status& status) = nullptr;
};

// Starts `call` (whose `tracker`, `method` and `finish` are set) with `request`, which must stay
// valid until the completion. The call's context carries `ctx`'s deadline and is cancelled when
// `ctx` is. Nothing here allocates on the C++ heap besides what gRPC does itself.
KESTRO_RPC_EXPORT void StartPendingCall(GenericStub& stub, PendingCall* call,
                                        const kestro::CallContext& ctx,
                                        const google::protobuf::MessageLite* request);

// The first step of every completion: no cancellation touches the context from here on (this
// waits for one that is running on another thread).
inline void StopCancelling(PendingCall* call) {
  call->on_cancel = kestro::CallContext::Registration();
}

// Parses `call`'s response into `*response` (which must be empty), or gives the call's error:
// the status's when it is not OK, an `RpcError` (code INTERNAL) when the bytes do not parse.
KESTRO_RPC_EXPORT kestro::Error ReadResponse(PendingCall* call, const grpc::Status& status,
                                             google::protobuf::Message* response);

// Starts the unary call `method` (its full path, e.g. "/kestrorpc.Engine/Log", which must outlive
// the call) on `stub`. The call's context carries `ctx`'s deadline and is cancelled when `ctx` is;
// `done` gets the parsed response or the call's `RpcError` (a response that does not parse is
// one, whatever the status), and the call is tracked by `tracker` until `done` has returned.
template <class Request, class Response>
void StartUnaryCall(GenericStub& stub, const std::string& method, CallTracker& tracker,
                    const kestro::CallContext& ctx, Request request, Callback<Response> done) {
  struct Call final : PendingCall {
    Request request;
    Callback<Response> done;

    static void Finish(PendingCall* base, const grpc::Status& status) {
      auto* call = static_cast<Call*>(base);
      StopCancelling(call);
      Response response;
      kestro::Error err = ReadResponse(call, status, &response);
      Callback<Response> done = std::move(call->done);
      CallTracker& tracker = *call->tracker;
      // The call ends before its callback runs, so that the callback may free what the call
      // used; the channel reference inside the context is thus never the last one either (a
      // channel destroyed on one of gRPC's callback threads tears down the queue that thread
      // serves), since the client outlives every call it counts.
      tracker.Untrack(call);
      delete call;
      {
        CallbackScope scope;
        if (err) {
          done(std::move(err));
        } else {
          done(std::move(response));
        }
      }
      tracker.Done();
    }
  };
  auto* call = new Call;
  call->request = std::move(request);
  call->done = std::move(done);
  call->tracker = &tracker;
  call->method = &method;
  call->finish = &Call::Finish;
  StartPendingCall(stub, call, ctx, &call->request);
}

// Starts the unary call `method` with the caller's `request` and `*response`, which must stay
// valid until `done` has run; `done` gets an empty error once `*response` holds the parsed
// response. When `response` lives on an arena, the call's own state is placed there too.
KESTRO_RPC_EXPORT void StartInPlaceCall(GenericStub& stub, const std::string& method,
                                        CallTracker& tracker, const kestro::CallContext& ctx,
                                        const google::protobuf::MessageLite& request,
                                        google::protobuf::Message* response, InPlaceCallback done);

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_UNARY_CALL_H_
