// An in-test resource monitor and engine served over gRPC on 127.0.0.1, for tests of the
// clients at the wire level.
//
// Example:
//   kestrorpc::testing::FakeServices server({
//       .invoke = [](const kestrorpc::ResourceInvokeRequest& request,
//                    kestrorpc::InvokeResponse* response) -> std::optional<grpc::Status> {
//         return grpc::Status::OK;
//       }});
//   auto monitor =
//   kestrorpc::NewResourceMonitorClient(*kestrorpc::OpenConnection(server.address()));
#ifndef KESTRO_PROTO_TESTING_FAKE_SERVICES_H_
#define KESTRO_PROTO_TESTING_FAKE_SERVICES_H_

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestro/engine.grpc.pb.h"
#include "kestro/resource.grpc.pb.h"

namespace kestrorpc::testing {

// Answers one unary call: fills the response and returns the status to end the call with, or
// std::nullopt to hold the call open until the client cancels it.
template <class Request, class Response>
using UnaryHandler = std::function<std::optional<grpc::Status>(const Request&, Response*)>;

// What a streamed invoke answers: the responses, then `status`; std::nullopt holds the stream
// open after the responses until the client cancels it.
struct StreamAnswer {
  std::vector<InvokeResponse> responses;
  std::optional<grpc::Status> status = grpc::Status::OK;
};
using StreamHandler = std::function<StreamAnswer(const ResourceInvokeRequest&)>;

// The fakes' behaviour, fixed before the server starts. A missing handler answers OK with an
// empty response.
struct Handlers {
  UnaryHandler<SupportsFeatureRequest, SupportsFeatureResponse> supports_feature = nullptr;
  UnaryHandler<ResourceInvokeRequest, InvokeResponse> invoke = nullptr;
  StreamHandler stream_invoke = nullptr;
  UnaryHandler<CallRequest, CallResponse> call = nullptr;
  UnaryHandler<ReadResourceRequest, ReadResourceResponse> read_resource = nullptr;
  UnaryHandler<RegisterResourceRequest, RegisterResourceResponse> register_resource = nullptr;
  UnaryHandler<RegisterResourceOutputsRequest, google::protobuf::Empty> register_resource_outputs =
      nullptr;
  UnaryHandler<LogRequest, google::protobuf::Empty> log = nullptr;
  UnaryHandler<GetRootResourceRequest, GetRootResourceResponse> get_root_resource = nullptr;
  UnaryHandler<SetRootResourceRequest, SetRootResourceResponse> set_root_resource = nullptr;
};

// What the server saw: the last request of each method and the calls it holds open.
class Recorder {
 public:
  void Record(const std::string& method, const google::protobuf::Message& request);
  // The last request `method` ("Invoke", "Log", ...) received, parsed as the server got it.
  template <class Request>
  Request Last(const std::string& method) const {
    Request request;
    std::lock_guard lock(mu_);
    auto it = last_.find(method);
    if (it != last_.end()) request.ParseFromString(it->second);
    return request;
  }
  // How many calls of `method` arrived.
  int Count(const std::string& method) const;

  void Hold();
  void Release();
  // Blocks until at least `n` calls are held open at once.
  void WaitForHeld(int n);

 private:
  mutable std::mutex mu_;
  std::condition_variable held_changed_;
  std::map<std::string, std::string> last_;
  std::map<std::string, int> counts_;
  int held_ = 0;
};

// Both services on one server listening on an ephemeral port of 127.0.0.1.
class FakeServices {
 public:
  explicit FakeServices(Handlers handlers = {});
  ~FakeServices();

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }
  Recorder& recorder() { return recorder_; }

 private:
  class Monitor;
  class EngineService;

  Handlers handlers_;
  Recorder recorder_;
  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<EngineService> engine_;
  std::unique_ptr<grpc::Server> server_;
  std::string address_;
};

}  // namespace kestrorpc::testing

#endif  // KESTRO_PROTO_TESTING_FAKE_SERVICES_H_
