// The resource monitor and engine clients over gRPC connections (connection.h).
//
// Each operation is one call with the method's full path ("/kestrorpc.ResourceMonitor/Invoke",
// ...) made with gRPC's callback API, so a call in flight holds no thread. The call context's
// deadline, if any, becomes the call's deadline, and cancelling the context cancels the call. A
// call that ends with a status other than OK fails with an `RpcError` (rpc_error.h).
//
// Threading (see callback.h for the full rules): callbacks run on gRPC's callback threads, never
// on the thread that starts the call; they must not block, call a synchronous form or destroy
// their client. Destroying a client cancels its calls in flight and returns once their callbacks
// have run; destroy it from a thread that is not running a callback. Streams from StreamInvoke
// are independent of the client and may outlive it.
//
// Example:
//   auto conn = kestrorpc::OpenConnection(monitor_address);
//   if (!conn.ok()) return conn.error();
//   std::unique_ptr<kestrorpc::ResourceMonitorClient> monitor =
//       kestrorpc::NewResourceMonitorClient(*conn);
#ifndef KESTRO_PROTO_GRPC_CLIENTS_H_
#define KESTRO_PROTO_GRPC_CLIENTS_H_

#include <grpcpp/channel.h>

#include <memory>

#include "kestro_rpc_export.h"
#include "proto/engine_client.h"
#include "proto/resource_monitor_client.h"

namespace kestrorpc {

// A resource monitor client that calls over `channel`.
// REQUIRES: `channel` is not null.
[[nodiscard]] KESTRO_RPC_EXPORT std::unique_ptr<ResourceMonitorClient> NewResourceMonitorClient(
    std::shared_ptr<grpc::Channel> channel);

// An engine client that calls over `channel`.
// REQUIRES: `channel` is not null.
[[nodiscard]] KESTRO_RPC_EXPORT std::unique_ptr<EngineClient> NewEngineClient(
    std::shared_ptr<grpc::Channel> channel);

}  // namespace kestrorpc

#endif  // KESTRO_PROTO_GRPC_CLIENTS_H_
