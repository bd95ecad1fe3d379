/*
 * Runs both services on one real gRPC server, with answers supplied by the test's handlers. Each
 * incoming call is first recorded, then passed to its handler, and the result decides whether the
 * call ends at once or is held until it is cancelled. The service objects refer to the handlers
 * and the recorder owned by `FakeServices`, and the recorder's lock lets the test's thread read
 * what gRPC's threads write.
 */
#include "proto/testing/fake_services.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "common/util/contract/contract.h"

namespace kestrorpc::testing {
namespace {

// A unary call held open until the client cancels it.
class HeldCall final : public grpc::ServerUnaryReactor {
 public:
  // Counted as held from construction, so a test blocked in `WaitForHeld` wakes once the handler
  // has chosen to hold the call.
  explicit HeldCall(Recorder& recorder) : recorder_(recorder) { recorder_.Hold(); }
  void OnCancel() override {
    recorder_.Release();
    // A reactor must finish even a cancelled call: `OnDone` runs only after that, and it is what
    // frees this object.
    Finish(grpc::Status::CANCELLED);
  }
  void OnDone() override { delete this; }

 private:
  Recorder& recorder_;
};

// Writes the answer's responses, then ends the stream (or holds it open).
class StreamWriter final : public grpc::ServerWriteReactor<InvokeResponse> {
 public:
  // The first write, or the end of an empty answer, is started from the constructor. gRPC keeps
  // operations begun before the reactor is returned and carries them out once it is bound to the
  // call.
  StreamWriter(StreamAnswer answer, Recorder& recorder)
      : answer_(std::move(answer)), recorder_(recorder) {
    Next();
  }
  // Drives the loop: one write may be outstanding at a time, so each completed write starts the
  // next. A failed write starts nothing more.
  void OnWriteDone(bool ok) override {
    if (ok) Next();
  }
  void OnCancel() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Only a stream that reached the hold was counted, so one cancelled between writes must not
    // lower the count.
    if (held_) recorder_.Release();
    FinishOnce(grpc::Status::CANCELLED);
  }
  void OnDone() override { delete this; }

 private:
  void Next() {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    if (next_ < answer_.responses.size()) {
      // gRPC reads the message through this pointer until `OnWriteDone`, so the responses live in
      // the member `answer_`. With two responses, `next_` goes 0, 1, 2, and at 2 the stream ends
      // or is held.
      StartWrite(&answer_.responses[next_++]);
    } else if (answer_.status) {
      FinishOnce(*answer_.status);
    } else {
      held_ = true;
      recorder_.Hold();
    }
  }
  // A stream ends once: a client that goes away after the last write (a cancellation racing the
  // end of the answer) must not end it a second time.
  void FinishOnce(const grpc::Status& status) {
    if (finished_) return;
    finished_ = true;
    Finish(status);
  }

  std::mutex mu_;  // OnWriteDone and OnCancel may run at once on different threads
  StreamAnswer answer_;
  Recorder& recorder_;
  size_t next_ = 0;
  bool held_ = false;
  bool finished_ = false;
};

// The common path of the unary methods. A missing handler leaves the response empty and yields OK.
// Handlers run on gRPC's threads and calls may overlap, so state a handler shares with the test
// needs its own synchronisation.
template <class Request, class Response>
grpc::ServerUnaryReactor* Answer(grpc::CallbackServerContext* context, Recorder& recorder,
                                 const std::string& method,
                                 const UnaryHandler<Request, Response>& handler,
                                 const Request& request, Response* response) {
  // Recording comes before the handler and before any hold, so once `WaitForHeld` returns, the
  // held request can already be read with `Last`.
  recorder.Record(method, request);
  std::optional<grpc::Status> status =
      handler ? handler(request, response) : std::optional<grpc::Status>(grpc::Status::OK);
  if (!status) return new HeldCall(recorder);
  // The default reactor belongs to the context and needs no delete, unlike `HeldCall`, which
  // deletes itself.
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(*status);
  return reactor;
}

}  // namespace

void Recorder::Record(const std::string& method, const google::protobuf::Message& request) {
  // Stored as bytes because one map serves requests of different types; `Last` parses them back
  // into the type its caller names. Serialising before taking the lock keeps the locked part
  // short.
  std::string bytes = request.SerializeAsString();
  std::lock_guard lock(mu_);
  last_[method] = std::move(bytes);
  ++counts_[method];
}

int Recorder::Count(const std::string& method) const {
  std::lock_guard lock(mu_);
  // Looks the method up with `find`, as `operator[]` would insert an entry and cannot be used in a
  // const method.
  auto it = counts_.find(method);
  return it == counts_.end() ? 0 : it->second;
}

void Recorder::Hold() {
  std::lock_guard lock(mu_);
  ++held_;
  held_changed_.notify_all();
}

void Recorder::Release() {
  std::lock_guard lock(mu_);
  --held_;
  held_changed_.notify_all();
}

void Recorder::WaitForHeld(int n) {
  std::unique_lock lock(mu_);
  // The count is of calls held now, not of all that ever were: after two holds and one release,
  // waiting for 2 blocks until another hold. The calls must therefore be made without blocking the
  // waiting thread.
  held_changed_.wait(lock, [&] { return held_ >= n; });
}

class FakeServices::Monitor final : public ResourceMonitor::CallbackService {
 public:
  Monitor(const Handlers& handlers, Recorder& recorder)
      : handlers_(handlers), recorder_(recorder) {}

  grpc::ServerUnaryReactor* SupportsFeature(grpc::CallbackServerContext* context,
                                            const SupportsFeatureRequest* request,
                                            SupportsFeatureResponse* response) override {
    return Answer(context, recorder_, "SupportsFeature", handlers_.supports_feature, *request,
                  response);
  }
  grpc::ServerUnaryReactor* Invoke(grpc::CallbackServerContext* context,
                                   const ResourceInvokeRequest* request,
                                   InvokeResponse* response) override {
    return Answer(context, recorder_, "Invoke", handlers_.invoke, *request, response);
  }
  grpc::ServerWriteReactor<InvokeResponse>* StreamInvoke(
      grpc::CallbackServerContext* /*context*/, const ResourceInvokeRequest* request) override {
    recorder_.Record("StreamInvoke", *request);
    // Without a handler the default answer stands: no responses, then OK.
    StreamAnswer answer;
    if (handlers_.stream_invoke) answer = handlers_.stream_invoke(*request);
    return new StreamWriter(std::move(answer), recorder_);
  }
  grpc::ServerUnaryReactor* Call(grpc::CallbackServerContext* context, const CallRequest* request,
                                 CallResponse* response) override {
    return Answer(context, recorder_, "Call", handlers_.call, *request, response);
  }
  grpc::ServerUnaryReactor* ReadResource(grpc::CallbackServerContext* context,
                                         const ReadResourceRequest* request,
                                         ReadResourceResponse* response) override {
    return Answer(context, recorder_, "ReadResource", handlers_.read_resource, *request, response);
  }
  grpc::ServerUnaryReactor* RegisterResource(grpc::CallbackServerContext* context,
                                             const RegisterResourceRequest* request,
                                             RegisterResourceResponse* response) override {
    return Answer(context, recorder_, "RegisterResource", handlers_.register_resource, *request,
                  response);
  }
  grpc::ServerUnaryReactor* RegisterResourceOutputs(grpc::CallbackServerContext* context,
                                                    const RegisterResourceOutputsRequest* request,
                                                    google::protobuf::Empty* response) override {
    return Answer(context, recorder_, "RegisterResourceOutputs",
                  handlers_.register_resource_outputs, *request, response);
  }

 private:
  // References to members of the owning `FakeServices`, which declares them before the services
  // and so destroys them after.
  const Handlers& handlers_;
  Recorder& recorder_;
};

class FakeServices::EngineService final : public Engine::CallbackService {
 public:
  EngineService(const Handlers& handlers, Recorder& recorder)
      : handlers_(handlers), recorder_(recorder) {}

  grpc::ServerUnaryReactor* Log(grpc::CallbackServerContext* context, const LogRequest* request,
                                google::protobuf::Empty* response) override {
    return Answer(context, recorder_, "Log", handlers_.log, *request, response);
  }
  grpc::ServerUnaryReactor* GetRootResource(grpc::CallbackServerContext* context,
                                            const GetRootResourceRequest* request,
                                            GetRootResourceResponse* response) override {
    return Answer(context, recorder_, "GetRootResource", handlers_.get_root_resource, *request,
                  response);
  }
  grpc::ServerUnaryReactor* SetRootResource(grpc::CallbackServerContext* context,
                                            const SetRootResourceRequest* request,
                                            SetRootResourceResponse* response) override {
    return Answer(context, recorder_, "SetRootResource", handlers_.set_root_resource, *request,
                  response);
  }

 private:
  const Handlers& handlers_;
  Recorder& recorder_;
};

FakeServices::FakeServices(Handlers handlers)
    : handlers_(std::move(handlers)),
      monitor_(std::make_unique<Monitor>(handlers_, recorder_)),
      engine_(std::make_unique<EngineService>(handlers_, recorder_)) {
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 asks the system for a free port, which lets servers in parallel tests coexist. The
  // chosen number is stored in `port` during `BuildAndStart`, so the address can be composed only
  // afterwards.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(monitor_.get());
  builder.RegisterService(engine_.get());
  server_ = builder.BuildAndStart();
  kestro::util::contract::Assertf(server_ != nullptr && port != 0,
                                  "the fake services cannot listen on 127.0.0.1");
  address_ = "127.0.0.1:" + std::to_string(port);
}

FakeServices::~FakeServices() {
  // A deadline of now cancels the calls still held open, so that every reactor is done before
  // the services go.
  server_->Shutdown(std::chrono::system_clock::now());
  // Returns once the shutdown is complete, and must come after `Shutdown`, without which it would
  // block.
  server_->Wait();
}

}  // namespace kestrorpc::testing
