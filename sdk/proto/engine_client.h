// The client side of the engine service, which takes the program's log messages.
//
// Every caller goes through this interface: the gRPC client (grpc_clients.h), the mock engine
// and any wrapper implement it. Like ResourceMonitorClient, each operation has an asynchronous
// form (returns at once, runs its callback exactly once) and a synchronous form (blocks);
// implementations override the protected `Start...` members. Threading rules: callback.h.
// Calls take no per-call options: the program never passes any, so none are offered.
//
// Example:
//   kestrorpc::LogRequest request;
//   request.set_severity(kestrorpc::INFO);
//   request.set_message("hello");
//   engine.Log(ctx, std::move(request), [](kestro::Result<google::protobuf::Empty> r) { ... });
#ifndef KESTRO_PROTO_ENGINE_CLIENT_H_
#define KESTRO_PROTO_ENGINE_CLIENT_H_

#include <utility>

#include "common/util/call_context.h"
#include "common/util/contract/contract.h"
#include "common/util/result.h"
#include "kestro/engine.pb.h"
#include "kestro_rpc_export.h"
#include "proto/callback.h"

namespace kestrorpc {

// The client side of the engine service (see the top of this file).
class KESTRO_RPC_EXPORT EngineClient {
 public:
  virtual ~EngineClient() = default;

  // Asynchronous forms. REQUIRES: `done` is callable.

  // Writes a message to the engine's log.
  void Log(const kestro::CallContext& ctx, LogRequest request,
           Callback<google::protobuf::Empty> done) {
    StartLog(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // The URN of the deployment's root resource.
  void GetRootResource(const kestro::CallContext& ctx, GetRootResourceRequest request,
                       Callback<GetRootResourceResponse> done) {
    StartGetRootResource(ctx, std::move(request), RequireCallback(std::move(done)));
  }
  // Sets the URN of the deployment's root resource.
  void SetRootResource(const kestro::CallContext& ctx, SetRootResourceRequest request,
                       Callback<SetRootResourceResponse> done) {
    StartSetRootResource(ctx, std::move(request), RequireCallback(std::move(done)));
  }

  // Synchronous forms: block until the call has completed.
  // REQUIRES: not called from inside a completion callback.
  [[nodiscard]] kestro::Result<google::protobuf::Empty> Log(const kestro::CallContext& ctx,
                                                            LogRequest request);
  [[nodiscard]] kestro::Result<GetRootResourceResponse> GetRootResource(
      const kestro::CallContext& ctx, GetRootResourceRequest request);
  [[nodiscard]] kestro::Result<SetRootResourceResponse> SetRootResource(
      const kestro::CallContext& ctx, SetRootResourceRequest request);

 protected:
  // Each starts its call and arranges for `done` to run exactly once, on any thread, possibly
  // before returning. Cancelling `ctx` should end the call with an error.
  virtual void StartLog(const kestro::CallContext& ctx, LogRequest request,
                        Callback<google::protobuf::Empty> done) = 0;
  virtual void StartGetRootResource(const kestro::CallContext& ctx, GetRootResourceRequest request,
                                    Callback<GetRootResourceResponse> done) = 0;
  virtual void StartSetRootResource(const kestro::CallContext& ctx, SetRootResourceRequest request,
                                    Callback<SetRootResourceResponse> done) = 0;
};

}  // namespace kestrorpc

#endif  // KESTRO_PROTO_ENGINE_CLIENT_H_
