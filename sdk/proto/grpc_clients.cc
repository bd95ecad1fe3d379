#include "proto/grpc_clients.h"

#include <utility>

#include "common/util/contract/contract.h"
#include "kestro/engine.grpc.pb.h"
#include "kestro/resource.grpc.pb.h"
#include "proto/internal/call_tracker.h"
#include "proto/internal/invoke_stream.h"
#include "proto/internal/unary_call.h"

namespace kestrorpc {
namespace {

using internal::StartUnaryCall;

class GrpcResourceMonitorClient final : public ResourceMonitorClient {
 public:
  explicit GrpcResourceMonitorClient(std::shared_ptr<grpc::Channel> channel)
      : channel_(std::move(channel)), stub_(ResourceMonitor::NewStub(channel_)) {}
  ~GrpcResourceMonitorClient() override { calls_.CancelAllAndWait(); }

 protected:
  void StartSupportsFeature(const kestro::CallContext& ctx, SupportsFeatureRequest request,
                            Callback<SupportsFeatureResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->SupportsFeature(std::move(args)...); });
  }
  void StartInvoke(const kestro::CallContext& ctx, ResourceInvokeRequest request,
                   Callback<InvokeResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->Invoke(std::move(args)...); });
  }
  void StartCall(const kestro::CallContext& ctx, CallRequest request,
                 Callback<CallResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->Call(std::move(args)...); });
  }
  void StartReadResource(const kestro::CallContext& ctx, ReadResourceRequest request,
                         Callback<ReadResourceResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->ReadResource(std::move(args)...); });
  }
  void StartRegisterResource(const kestro::CallContext& ctx, RegisterResourceRequest request,
                             Callback<RegisterResourceResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->RegisterResource(std::move(args)...); });
  }
  void StartRegisterResourceOutputs(const kestro::CallContext& ctx,
                                    RegisterResourceOutputsRequest request,
                                    Callback<google::protobuf::Empty> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done), [this](auto... args) {
      stub_->async()->RegisterResourceOutputs(std::move(args)...);
    });
  }
  kestro::Result<std::unique_ptr<InvokeStream>> OpenStreamInvoke(
      const kestro::CallContext& ctx, const ResourceInvokeRequest& request) override {
    return std::unique_ptr<InvokeStream>(
        std::make_unique<internal::GrpcInvokeStream>(channel_, *stub_, ctx, request));
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<ResourceMonitor::Stub> stub_;
  internal::CallTracker calls_;
};

class GrpcEngineClient final : public EngineClient {
 public:
  explicit GrpcEngineClient(std::shared_ptr<grpc::Channel> channel)
      : stub_(Engine::NewStub(channel)) {}
  ~GrpcEngineClient() override { calls_.CancelAllAndWait(); }

 protected:
  void StartLog(const kestro::CallContext& ctx, LogRequest request,
                Callback<google::protobuf::Empty> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->Log(std::move(args)...); });
  }
  void StartGetRootResource(const kestro::CallContext& ctx, GetRootResourceRequest request,
                            Callback<GetRootResourceResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->GetRootResource(std::move(args)...); });
  }
  void StartSetRootResource(const kestro::CallContext& ctx, SetRootResourceRequest request,
                            Callback<SetRootResourceResponse> done) override {
    StartUnaryCall(calls_, ctx, std::move(request), std::move(done),
                   [this](auto... args) { stub_->async()->SetRootResource(std::move(args)...); });
  }

 private:
  std::unique_ptr<Engine::Stub> stub_;
  internal::CallTracker calls_;
};

}  // namespace

std::unique_ptr<ResourceMonitorClient> NewResourceMonitorClient(
    std::shared_ptr<grpc::Channel> channel) {
  kestro::util::contract::Requiref(channel != nullptr, "channel", "a client needs a channel");
  return std::make_unique<GrpcResourceMonitorClient>(std::move(channel));
}

std::unique_ptr<EngineClient> NewEngineClient(std::shared_ptr<grpc::Channel> channel) {
  kestro::util::contract::Requiref(channel != nullptr, "channel", "a client needs a channel");
  return std::make_unique<GrpcEngineClient>(std::move(channel));
}

}  // namespace kestrorpc
