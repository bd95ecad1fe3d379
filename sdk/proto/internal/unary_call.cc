#include "proto/internal/unary_call.h"

#include <google/protobuf/arena.h>

#include <new>

namespace kestrorpc::internal {

void StartPendingCall(GenericStub& stub, PendingCall* call, const kestro::CallContext& ctx,
                      const google::protobuf::MessageLite* request) {
  if (auto deadline = ctx.Deadline()) call->context.set_deadline(*deadline);
  call->tracker->Add(call);
  // Registered before the call starts, so a cancellation never misses it; a context cancelled
  // before the start makes gRPC end the call as soon as it starts. The hook may hold the call
  // itself: the completion unregisters it (waiting for a run in progress) before the call goes.
  call->on_cancel = ctx.OnCancel([call] { call->context.TryCancel(); });
  // gRPC copies this function while starting the call: it holds just the call, so that the
  // copies stay inside the function objects.
  stub.UnaryCall(&call->context, *call->method, grpc::StubOptions(), request, &call->response,
                 [call](const grpc::Status& status) { call->finish(call, status); });
}

kestro::Error ReadResponse(PendingCall* call, const grpc::Status& status,
                           google::protobuf::Message* response) {
  if (!status.ok()) return StatusToError(status);
  return ParseResponse(call->response, *call->method, response);
}

namespace {

// A call whose request and response are the caller's.
struct InPlaceCall final : PendingCall {
  google::protobuf::Message* out = nullptr;
  InPlaceCallback done;
  bool on_arena = false;

  static void Finish(PendingCall* base, const grpc::Status& status) {
    auto* call = static_cast<InPlaceCall*>(base);
    StopCancelling(call);
    kestro::Error err = ReadResponse(call, status, call->out);
    InPlaceCallback done = std::move(call->done);
    CallTracker& tracker = *call->tracker;
    // As for the calls that own their messages: the call ends before its callback runs, which
    // matters the more here, since the callback may free the arena this object lives on.
    tracker.Untrack(call);
    if (call->on_arena) {
      call->~InPlaceCall();
    } else {
      delete call;
    }
    {
      CallbackScope scope;
      done(std::move(err));
    }
    tracker.Done();
  }
};

}  // namespace

void StartInPlaceCall(GenericStub& stub, const std::string& method, CallTracker& tracker,
                      const kestro::CallContext& ctx, const google::protobuf::MessageLite& request,
                      google::protobuf::Message* response, InPlaceCallback done) {
  google::protobuf::Arena* arena = response->GetArena();
  // On the arena, the object's memory goes with the arena; its destructor runs at completion.
  InPlaceCall* call = arena != nullptr
                          ? new (arena->AllocateAligned(sizeof(InPlaceCall), alignof(InPlaceCall)))
                                InPlaceCall
                          : new InPlaceCall;
  call->on_arena = arena != nullptr;
  call->out = response;
  call->done = std::move(done);
  call->tracker = &tracker;
  call->method = &method;
  call->finish = &InPlaceCall::Finish;
  StartPendingCall(stub, call, ctx, &request);
}

}  // namespace kestrorpc::internal
