#include "proto/internal/invoke_stream.h"

#include <grpcpp/impl/codegen/proto_utils.h>

#include <utility>

#include "proto/internal/response_parser.h"
#include "proto/rpc_error.h"

namespace kestrorpc::internal {
namespace {

constexpr char kStreamInvokeMethod[] = "/kestrorpc.ResourceMonitor/StreamInvoke";

}  // namespace

GrpcInvokeStream::GrpcInvokeStream(std::shared_ptr<grpc::Channel> channel,
                                   const kestro::CallContext& ctx,
                                   const ResourceInvokeRequest& request)
    : channel_(std::move(channel)) {
  if (auto deadline = ctx.Deadline()) context_.set_deadline(*deadline);
  // Before the call starts, so that no cancellation is missed (gRPC ends a call cancelled
  // before its start as soon as it starts).
  on_cancel_ = ctx.OnCancel([this] { context_.TryCancel(); });
  // Sends the request and the end of the sending side. (The factory is how gRPC's generated
  // stubs open a server stream; here it reads raw bytes.)
  reader_.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
      channel_.get(),
      grpc::internal::RpcMethod(kStreamInvokeMethod, grpc::internal::RpcMethod::SERVER_STREAMING),
      &context_, static_cast<const google::protobuf::MessageLite&>(request)));
}

GrpcInvokeStream::~GrpcInvokeStream() {
  on_cancel_ = kestro::CallContext::Registration();
  if (ended_) return;
  context_.TryCancel();
  grpc::ByteBuffer ignored;
  while (reader_->Read(&ignored)) {
  }
  // The call was cancelled here, so its status says nothing.
  (void)reader_->Finish();
}

kestro::Result<std::optional<InvokeResponse>> GrpcInvokeStream::Recv() {
  if (!ended_) {
    grpc::ByteBuffer bytes;
    if (reader_->Read(&bytes)) {
      InvokeResponse response;
      kestro::Error err = ParseResponse(bytes, kStreamInvokeMethod, &response);
      if (!err) return std::optional<InvokeResponse>(std::move(response));
      // The rest of the stream is of no use: end the call and keep its error.
      context_.TryCancel();
      grpc::ByteBuffer ignored;
      while (reader_->Read(&ignored)) {
      }
      (void)reader_->Finish();
      ended_ = true;
      error_ = err;
      return error_;
    }
    ended_ = true;
    error_ = StatusToError(reader_->Finish());
  }
  if (error_) return error_;
  return std::optional<InvokeResponse>();
}

}  // namespace kestrorpc::internal
