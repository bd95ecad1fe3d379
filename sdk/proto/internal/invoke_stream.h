// The receiver of a streamed invoke over gRPC.
#ifndef KESTRO_PROTO_INTERNAL_INVOKE_STREAM_H_
#define KESTRO_PROTO_INTERNAL_INVOKE_STREAM_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <memory>
#include <optional>

#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/resource.pb.h"
#include "kestro_rpc_export.h"
#include "proto/resource_monitor_client.h"

namespace kestrorpc::internal {

class KESTRO_RPC_EXPORT GrpcInvokeStream final : public InvokeStream {
 public:
  // Sends `request` on a new StreamInvoke call and closes the sending side. The stream keeps
  // `channel` open while it lives.
  GrpcInvokeStream(std::shared_ptr<grpc::Channel> channel, const kestro::CallContext& ctx,
                   const ResourceInvokeRequest& request);
  // Cancels the call if it has not ended, and drains it.
  ~GrpcInvokeStream() override;

  // The next response; a message that does not parse ends the stream with its error.
  kestro::Result<std::optional<InvokeResponse>> Recv() override;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  // Declared before the reader, which must go first.
  grpc::ClientContext context_;
  kestro::CallContext::Registration on_cancel_;
  // Responses arrive as bytes and are parsed by ParseResponse (see response_parser.h).
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader_;
  bool ended_ = false;
  kestro::Error error_;  // what ended the stream; success for its normal end
};

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_INVOKE_STREAM_H_
