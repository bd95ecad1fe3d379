/*
 * Decodes a raw response into a protobuf message, turning an unreadable buffer, malformed bytes or
 * excessive nesting into one INTERNAL error.
 */
#include "proto/internal/response_parser.h"

#include <google/protobuf/io/coded_stream.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <climits>

#include "common/util/sprintf.h"
#include "proto/rpc_error.h"

namespace kestrorpc::internal {

kestro::Error ParseResponse(grpc::ByteBuffer& bytes, std::string_view method,
                            google::protobuf::Message* response) {
  const auto failed = [&] {
    return StatusToError(grpc::Status(
        grpc::StatusCode::INTERNAL,
        kestro::Sprintf("the response of %s does not parse as %s: malformed, or nested more "
                        "than %d messages deep",
                        method, response->GetDescriptor()->full_name(), kResponseRecursionLimit)));
  };
  grpc::ProtoBufferReader reader(&bytes);
  if (!reader.status().ok()) return failed();
  google::protobuf::io::CodedInputStream input(&reader);
  // 3 * 129 + 4 = 391 levels; this must be set before parsing, since protobuf's default would
  // refuse deeper structs.
  input.SetRecursionLimit(kResponseRecursionLimit);
  input.SetTotalBytesLimit(INT_MAX);
  // A successful parse may still stop early, at a stray end-group tag for instance, so full
  // consumption is checked too.
  if (!response->ParseFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
    response->Clear();
    return failed();
  }
  return kestro::Error();
}

}  // namespace kestrorpc::internal
