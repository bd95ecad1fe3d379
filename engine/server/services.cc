/*
 * Exposes a MonitorBackend over gRPC on a loopback port. Two callback services share the one
 * backend reference: resource calls and log messages are passed to it, while feature queries are
 * answered here from a fixed list. A resource call hands the backend a completion callback and
 * returns its reactor at once, so the RPC stays open until the callback runs. Start builds the
 * services before the server that points at them, and Shutdown drains the server before they are
 * destroyed. The backend must outlive the server.
 */
#include "engine/server/services.h"

#include <grpcpp/grpcpp.h>

#include <set>

#include "kestro/engine.grpc.pb.h"
#include "kestro/resource.grpc.pb.h"

namespace kestro::engine {

namespace {

// Finishes the reactor when the backend answers.
MonitorBackend::Done Finisher(grpc::ServerUnaryReactor* reactor) {
  // The reactor belongs to the call's context and accepts one Finish, so the backend must run this
  // callback exactly once. The request and response stay valid only until then, so the response
  // has to be filled in first.
  return [reactor](grpc::Status status) { reactor->Finish(std::move(status)); };
}

}  // namespace

class EngineServer::MonitorService final : public kestrorpc::ResourceMonitor::CallbackService {
 public:
  explicit MonitorService(MonitorBackend& backend) : backend_(backend) {}

  grpc::ServerUnaryReactor* SupportsFeature(grpc::CallbackServerContext* ctx,
                                            const kestrorpc::SupportsFeatureRequest* req,
                                            kestrorpc::SupportsFeatureResponse* resp) override {
    static const std::set<std::string> kSupported = {"resourceReferences", "outputValues",
                                                     "deletedWith", "aliasSpecs"};
    // Matching is exact and case-sensitive: "outputValues" gives true, "OutputValues" false. An
    // unknown feature is a normal false answer, not an RPC error.
    resp->set_hassupport(kSupported.count(req->id()) > 0);
    auto* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

  grpc::ServerUnaryReactor* Invoke(grpc::CallbackServerContext* ctx,
                                   const kestrorpc::ResourceInvokeRequest* req,
                                   kestrorpc::InvokeResponse* resp) override {
    auto* reactor = ctx->DefaultReactor();
    backend_.Invoke(*req, resp, Finisher(reactor));
    return reactor;
  }

  grpc::ServerUnaryReactor* Call(grpc::CallbackServerContext* ctx,
                                 const kestrorpc::CallRequest* req,
                                 kestrorpc::CallResponse* resp) override {
    auto* reactor = ctx->DefaultReactor();
    backend_.Call(*req, resp, Finisher(reactor));
    return reactor;
  }

  grpc::ServerUnaryReactor* ReadResource(grpc::CallbackServerContext* ctx,
                                         const kestrorpc::ReadResourceRequest* req,
                                         kestrorpc::ReadResourceResponse* resp) override {
    auto* reactor = ctx->DefaultReactor();
    backend_.ReadResource(*req, resp, Finisher(reactor));
    return reactor;
  }

  grpc::ServerUnaryReactor* RegisterResource(grpc::CallbackServerContext* ctx,
                                             const kestrorpc::RegisterResourceRequest* req,
                                             kestrorpc::RegisterResourceResponse* resp) override {
    auto* reactor = ctx->DefaultReactor();
    backend_.RegisterResource(*req, resp, Finisher(reactor));
    return reactor;
  }

  grpc::ServerUnaryReactor* RegisterResourceOutputs(
      grpc::CallbackServerContext* ctx, const kestrorpc::RegisterResourceOutputsRequest* req,
      google::protobuf::Empty*) override {
    auto* reactor = ctx->DefaultReactor();
    backend_.RegisterResourceOutputs(*req, Finisher(reactor));
    return reactor;
  }

 private:
  MonitorBackend& backend_;
};

class EngineServer::EngineService final : public kestrorpc::Engine::CallbackService {
 public:
  explicit EngineService(MonitorBackend& backend) : backend_(backend) {}

  grpc::ServerUnaryReactor* Log(grpc::CallbackServerContext* ctx, const kestrorpc::LogRequest* req,
                                google::protobuf::Empty*) override {
    // Runs to completion before the reply, so the backend has taken the message by the time the
    // caller's Log returns.
    backend_.Log(*req);
    auto* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

 private:
  MonitorBackend& backend_;
};

Result<std::unique_ptr<EngineServer>> EngineServer::Start(MonitorBackend& backend) {
  std::unique_ptr<EngineServer> server(new EngineServer());
  server->monitor_ = std::make_unique<MonitorService>(backend);
  server->engine_ = std::make_unique<EngineService>(backend);
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  // The builder takes raw pointers without ownership; the EngineServer keeps both services alive
  // while the server runs.
  builder.RegisterService(server->monitor_.get());
  builder.RegisterService(server->engine_.get());
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || port == 0) {
    return NewError("starting the resource monitor: cannot listen on 127.0.0.1");
  }
  server->address_ = "127.0.0.1:" + std::to_string(port);
  return server;
}

void EngineServer::Shutdown() {
  if (server_) {
    // Without a deadline this waits for open calls to finish, so the backend must still answer its
    // pending callbacks. The reset makes a later call, such as the destructor's, do nothing.
    server_->Shutdown();
    server_->Wait();
    server_.reset();
  }
}

EngineServer::~EngineServer() { Shutdown(); }

}  // namespace kestro::engine
