/*
 * Implements both clients as thin adapters: each overridden `Start...` method pairs a request with
 * its method path and hands them, with the client's stub and call tracker, to the shared helpers
 * in proto/internal. The calls of one client share that stub and tracker, and the destructor
 * cancels and waits on the tracker, so these calls are over before the members they use go away. A
 * response stream is built from the channel and is not tracked, so the destructor does not wait
 * for it. The classes are local to this file; callers get them as interfaces from the two
 * factories at the end.
 */
#include "proto/grpc_clients.h"

#include <string>
#include <utility>

#include "common/util/contract/contract.h"
#include "kestro/engine.pb.h"
#include "kestro/resource.pb.h"
#include "proto/internal/call_tracker.h"
#include "proto/internal/invoke_stream.h"
#include "proto/internal/unary_call.h"

namespace kestrorpc {
namespace {

using internal::StartUnaryCall;

// The methods' full paths. gRPC takes a method as `const std::string&`: made once, they cost a
// call no string. Never destroyed, since a call may complete while the process exits.
const std::string& MethodPath(const char* path) { return *new std::string(path); }
// These references are bound during static initialization, so a call started from another file's
// static initializer could find one not yet bound.
const std::string& kMonitorSupportsFeature =
    MethodPath("/kestrorpc.ResourceMonitor/SupportsFeature");
const std::string& kMonitorInvoke = MethodPath("/kestrorpc.ResourceMonitor/Invoke");
const std::string& kMonitorCall = MethodPath("/kestrorpc.ResourceMonitor/Call");
const std::string& kMonitorReadResource = MethodPath("/kestrorpc.ResourceMonitor/ReadResource");
// Used by both the ordinary and the in-place registration: to the server they are the same method.
const std::string& kMonitorRegisterResource =
    MethodPath("/kestrorpc.ResourceMonitor/RegisterResource");
const std::string& kMonitorRegisterResourceOutputs =
    MethodPath("/kestrorpc.ResourceMonitor/RegisterResourceOutputs");
const std::string& kEngineLog = MethodPath("/kestrorpc.Engine/Log");
const std::string& kEngineGetRootResource = MethodPath("/kestrorpc.Engine/GetRootResource");
const std::string& kEngineSetRootResource = MethodPath("/kestrorpc.Engine/SetRootResource");

class GrpcResourceMonitorClient final : public ResourceMonitorClient {
 public:
  // `stub_` is built from the member, not the parameter, which is null after the move. This relies
  // on `channel_` being declared first.
  explicit GrpcResourceMonitorClient(std::shared_ptr<grpc::Channel> channel)
      : channel_(std::move(channel)), stub_(channel_) {}
  // The destructor's body runs while the members are still alive, so callbacks ended by the
  // cancellation can still use the stub and the tracker.
  ~GrpcResourceMonitorClient() override { calls_.CancelAllAndWait(); }

 protected:
  void StartSupportsFeature(const kestro::CallContext& ctx, SupportsFeatureRequest request,
                            Callback<SupportsFeatureResponse> done) override {
    StartUnaryCall(stub_, kMonitorSupportsFeature, calls_, ctx, std::move(request),
                   std::move(done));
  }
  void StartInvoke(const kestro::CallContext& ctx, ResourceInvokeRequest request,
                   Callback<InvokeResponse> done) override {
    StartUnaryCall(stub_, kMonitorInvoke, calls_, ctx, std::move(request), std::move(done));
  }
  void StartCall(const kestro::CallContext& ctx, CallRequest request,
                 Callback<CallResponse> done) override {
    StartUnaryCall(stub_, kMonitorCall, calls_, ctx, std::move(request), std::move(done));
  }
  void StartReadResource(const kestro::CallContext& ctx, ReadResourceRequest request,
                         Callback<ReadResourceResponse> done) override {
    StartUnaryCall(stub_, kMonitorReadResource, calls_, ctx, std::move(request), std::move(done));
  }
  void StartRegisterResource(const kestro::CallContext& ctx, RegisterResourceRequest request,
                             Callback<RegisterResourceResponse> done) override {
    StartUnaryCall(stub_, kMonitorRegisterResource, calls_, ctx, std::move(request),
                   std::move(done));
  }
  // Passes the caller's own request and response through instead of taking a request by value. The
  // response must stay valid until `done` runs; `done` itself may free it.
  void StartRegisterResourceInPlace(const kestro::CallContext& ctx,
                                    const RegisterResourceRequest& request,
                                    RegisterResourceResponse* response,
                                    InPlaceCallback done) override {
    internal::StartInPlaceCall(stub_, kMonitorRegisterResource, calls_, ctx, request, response,
                               std::move(done));
  }
  void StartRegisterResourceOutputs(const kestro::CallContext& ctx,
                                    RegisterResourceOutputsRequest request,
                                    Callback<google::protobuf::Empty> done) override {
    StartUnaryCall(stub_, kMonitorRegisterResourceOutputs, calls_, ctx, std::move(request),
                   std::move(done));
  }
  // Has no failure path of its own: it returns a stream in every case, and a call the server
  // refuses shows up as an error from `Recv`.
  kestro::Result<std::unique_ptr<InvokeStream>> OpenStreamInvoke(
      const kestro::CallContext& ctx, const ResourceInvokeRequest& request) override {
    // Converting to the base pointer here leaves a single implicit conversion, to `Result`, for
    // the return.
    return std::unique_ptr<InvokeStream>(
        std::make_unique<internal::GrpcInvokeStream>(channel_, ctx, request));
  }

 private:
  // Kept beside the stub because streams are opened on the channel itself.
  std::shared_ptr<grpc::Channel> channel_;
  internal::GenericStub stub_;
  internal::CallTracker calls_;
};

// Has no streaming method, so the channel goes straight into the stub and is not kept separately.
class GrpcEngineClient final : public EngineClient {
 public:
  explicit GrpcEngineClient(std::shared_ptr<grpc::Channel> channel) : stub_(std::move(channel)) {}
  ~GrpcEngineClient() override { calls_.CancelAllAndWait(); }

 protected:
  void StartLog(const kestro::CallContext& ctx, LogRequest request,
                Callback<google::protobuf::Empty> done) override {
    StartUnaryCall(stub_, kEngineLog, calls_, ctx, std::move(request), std::move(done));
  }
  void StartGetRootResource(const kestro::CallContext& ctx, GetRootResourceRequest request,
                            Callback<GetRootResourceResponse> done) override {
    StartUnaryCall(stub_, kEngineGetRootResource, calls_, ctx, std::move(request), std::move(done));
  }
  void StartSetRootResource(const kestro::CallContext& ctx, SetRootResourceRequest request,
                            Callback<SetRootResourceResponse> done) override {
    StartUnaryCall(stub_, kEngineSetRootResource, calls_, ctx, std::move(request), std::move(done));
  }

 private:
  internal::GenericStub stub_;
  internal::CallTracker calls_;
};

}  // namespace

std::unique_ptr<ResourceMonitorClient> NewResourceMonitorClient(
    std::shared_ptr<grpc::Channel> channel) {
  // Checked before the move below, which leaves `channel` null.
  kestro::util::contract::Requiref(channel != nullptr, "channel", "a client needs a channel");
  return std::make_unique<GrpcResourceMonitorClient>(std::move(channel));
}

std::unique_ptr<EngineClient> NewEngineClient(std::shared_ptr<grpc::Channel> channel) {
  kestro::util::contract::Requiref(channel != nullptr, "channel", "a client needs a channel");
  return std::make_unique<GrpcEngineClient>(std::move(channel));
}

}  // namespace kestrorpc
