// The two services a deployment program talks to, served on 127.0.0.1.
//
// `EngineServer` serves `ResourceMonitor` and `Engine` (gRPC's callback API, messages up to
// 400 MiB both ways) on one ephemeral port and hands every call to a `MonitorBackend`. A
// backend answers by calling `done` exactly once, from any thread, possibly long after the
// handler returned (a registration is answered when its step is done); no gRPC thread waits
// meanwhile. The feature probes are answered here: "resourceReferences", "outputValues",
// "deletedWith" and "aliasSpecs" are supported, anything else is not.
#ifndef KESTRO_ENGINE_SERVER_SERVICES_H_
#define KESTRO_ENGINE_SERVER_SERVICES_H_

#include <grpcpp/support/status.h>

#include <functional>
#include <memory>
#include <string>

#include "common/util/result.h"
#include "kestro/engine.pb.h"
#include "kestro/resource.pb.h"
#include "kestro_engine_server_export.h"

namespace grpc {
class Server;
}  // namespace grpc

namespace kestro::engine {

class MonitorBackend {
 public:
  using Done = std::function<void(grpc::Status)>;
  virtual ~MonitorBackend() = default;
  virtual void RegisterResource(const kestrorpc::RegisterResourceRequest& req,
                                kestrorpc::RegisterResourceResponse* resp, Done done) = 0;
  virtual void ReadResource(const kestrorpc::ReadResourceRequest& req,
                            kestrorpc::ReadResourceResponse* resp, Done done) = 0;
  virtual void Invoke(const kestrorpc::ResourceInvokeRequest& req, kestrorpc::InvokeResponse* resp,
                      Done done) = 0;
  virtual void Call(const kestrorpc::CallRequest& req, kestrorpc::CallResponse* resp,
                    Done done) = 0;
  virtual void RegisterResourceOutputs(const kestrorpc::RegisterResourceOutputsRequest& req,
                                       Done done) = 0;
  virtual void Log(const kestrorpc::LogRequest& req) = 0;
};

// The message size limit of both directions: 400 MiB.
inline constexpr int kMaxMessageBytes = 419430400;

class KESTRO_ENGINE_SERVER_EXPORT EngineServer {
 public:
  // Starts serving `backend`, which must outlive the server.
  [[nodiscard]] static Result<std::unique_ptr<EngineServer>> Start(MonitorBackend& backend);
  // Shuts down (see Shutdown).
  ~EngineServer();

  // "127.0.0.1:<port>": the address of both services.
  const std::string& address() const { return address_; }

  // Stops accepting calls; waits for the calls in flight (every backend call must be answered).
  void Shutdown();

 private:
  class MonitorService;
  class EngineService;
  EngineServer() = default;

  std::unique_ptr<MonitorService> monitor_;
  std::unique_ptr<EngineService> engine_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
};

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_SERVER_SERVICES_H_
