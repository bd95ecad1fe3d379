// Client connections to the engine's services.
//
// A connection is a gRPC channel with the protocol's fixed settings: plain TCP carrying HTTP/2
// (insecure credentials), a receive limit of `kMaxReceiveMessageSize`, gRPC's default send
// limit, and no interceptors, keep-alive, compression or extra metadata. It is opened without
// waiting for the peer: a call made while it connects waits for it, and a call made while the
// peer cannot be reached fails with status Unavailable.
//
// A connection closes when the last reference to its channel goes, that is once the clients made
// over it (grpc_clients.h) and their streams are destroyed.
//
// Example:
//   kestro::Result<std::shared_ptr<grpc::Channel>> conn = kestrorpc::OpenConnection(address);
//   if (!conn.ok()) return kestro::Errorf("connecting to engine over RPC: %w", conn.error());
#ifndef KESTRO_PROTO_CONNECTION_H_
#define KESTRO_PROTO_CONNECTION_H_

#include <grpcpp/channel.h>

#include <memory>
#include <string_view>

#include "common/util/result.h"
#include "kestro_rpc_export.h"

namespace kestrorpc {

// The largest response a connection accepts, in bytes (400 MiB); a larger one fails the call
// with status ResourceExhausted.
inline constexpr int kMaxReceiveMessageSize = 419430400;

// Opens a connection to `address` ("host:port", used unchanged). Fails only when the address
// cannot be used at all (empty, or rejected by gRPC's target parser); an unreachable peer is not
// an error here but in the calls.
[[nodiscard]] KESTRO_RPC_EXPORT kestro::Result<std::shared_ptr<grpc::Channel>> OpenConnection(
    std::string_view address);

}  // namespace kestrorpc

#endif  // KESTRO_PROTO_CONNECTION_H_
