// Parsing the responses of the engine's services, which the program takes from outside.
//
// The clients receive every response as bytes and parse it here rather than through gRPC's own
// deserialisation, for two reasons: gRPC's callback API hands a response that failed to parse
// on with the server's OK status and a half-filled message, and protobuf's default recursion
// limit (100 message levels) stops a `google.protobuf.Struct` at about 33 nested levels, far short
// of what the property decoder accepts.
#ifndef KESTRO_PROTO_INTERNAL_RESPONSE_PARSER_H_
#define KESTRO_PROTO_INTERNAL_RESPONSE_PARSER_H_

#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>

#include <string_view>

#include "common/util/errors.h"
#include "kestro_rpc_export.h"

namespace kestrorpc::internal {

// The deepest nesting of `google.protobuf.Struct` and `ListValue` values a response may carry:
// one level more than the property decoder's limit, so that the decoder, not the parser, refuses
// a value nested just too deeply, with its own message.
inline constexpr int kMaxValueNesting = 129;

// The recursion limit the responses are parsed with. Each level of a nested struct costs three
// message levels (the `Struct`, its map entry and the `Value`); the response itself and the
// message holding the outermost struct (e.g. a `CheckFailure` list entry) add a few more.
inline constexpr int kResponseRecursionLimit = 3 * kMaxValueNesting + 4;

// Parses `bytes`, the response of `method` (its full path), into `response`, which must be
// empty. Fails with an `RpcError` of code INTERNAL, "the response of <method> does not parse as
// <type>: malformed, or nested more than <limit> messages deep", when the bytes are not a valid
// message of the response's type or nest beyond kResponseRecursionLimit.
[[nodiscard]] KESTRO_RPC_EXPORT kestro::Error ParseResponse(grpc::ByteBuffer& bytes,
                                                            std::string_view method,
                                                            google::protobuf::Message* response);

}  // namespace kestrorpc::internal

#endif  // KESTRO_PROTO_INTERNAL_RESPONSE_PARSER_H_
