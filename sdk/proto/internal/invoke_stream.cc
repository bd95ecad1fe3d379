#include "proto/internal/invoke_stream.h"

#include <utility>

#include "proto/rpc_error.h"

namespace kestrorpc::internal {

GrpcInvokeStream::GrpcInvokeStream(std::shared_ptr<grpc::Channel> channel,
                                   ResourceMonitor::StubInterface& stub,
                                   const kestro::CallContext& ctx,
                                   const ResourceInvokeRequest& request)
    : channel_(std::move(channel)) {
  if (auto deadline = ctx.Deadline()) context_.set_deadline(*deadline);
  // Before the call starts, so that no cancellation is missed (gRPC ends a call cancelled
  // before its start as soon as it starts).
  on_cancel_ = ctx.OnCancel([this] { context_.TryCancel(); });
  // Sends the request and the end of the sending side.
  reader_ = stub.StreamInvoke(&context_, request);
}

GrpcInvokeStream::~GrpcInvokeStream() {
  on_cancel_ = kestro::CallContext::Registration();
  if (ended_) return;
  context_.TryCancel();
  InvokeResponse ignored;
  while (reader_->Read(&ignored)) {
  }
  // The call was cancelled here, so its status says nothing.
  (void)reader_->Finish();
}

kestro::Result<std::optional<InvokeResponse>> GrpcInvokeStream::Recv() {
  if (!ended_) {
    InvokeResponse response;
    if (reader_->Read(&response)) return std::optional<InvokeResponse>(std::move(response));
    ended_ = true;
    error_ = StatusToError(reader_->Finish());
  }
  if (error_) return error_;
  return std::optional<InvokeResponse>();
}

}  // namespace kestrorpc::internal
