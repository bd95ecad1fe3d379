// Mocks: an in-process resource monitor and engine for unit-testing a program without an engine.
//
// A test implements `MockResourceMonitor` and puts it in the run information (`RunInfo::Mocks`).
// The context then talks to a mock monitor built from the run's project and stack names and the
// mocks, and to a mock engine, instead of the two services. The mock monitor assigns URNs itself,
// asks the mocks for each new resource's ID and state and for each invoke's result, and remembers
// every resource it has seen, so that a resource can be looked up by URN with the invoke
// "kestro:kestro:getResource". Everything else in the runtime works as against a real engine:
// the same requests are built, marshalled and unmarshalled.
//
// Example:
//   using namespace kestro::mocks;
//   class Mocks final : public MockResourceMonitor {
//    public:
//     kestro::Result<kestro::resource::PropertyMap> Call(const MockCallArgs& args) override {
//       return kestro::resource::PropertyMap{};
//     }
//     kestro::Result<MockResource> NewResource(const MockResourceArgs& args) override {
//       return MockResource{.ID = args.Name + "-id", .State = args.Inputs};
//     }
//   };
//   kestro::RunInfo info;
//   info.Project = "proj";
//   info.Stack = "dev";
//   info.Mocks = std::make_shared<Mocks>();
//   auto ctx = kestro::NewContext(kestro::CallContext::Background(), info);
//   kestro::Error err = kestro::RunWithContext(**ctx, Body);
//   // Then read the exports and outputs with kestro::testing::AwaitExport / AwaitValue
//   // (kestro/mocks/await_value.h).
//
// Thread rules: registrations, reads and invokes reach the mock monitor from many tasks at once,
// so the mocks object is called concurrently and must be safe for that. The mock clients run
// every completion callback on the calling thread before the operation returns (callback.h).
#ifndef KESTRO_KESTRO_MOCKS_MOCKS_H_
#define KESTRO_KESTRO_MOCKS_MOCKS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/resource/property_map.h"
#include "common/util/result.h"
#include "kestro/resource.pb.h"
#include "kestro_runtime_export.h"
#include "proto/engine_client.h"
#include "proto/resource_monitor_client.h"

namespace kestro::mocks {

// What the mocks receive for an invoke of a provider function.
struct MockCallArgs {
  std::string Token{};           // the function token, e.g. "aws:index:getRegion"
  resource::PropertyMap Args{};  // the decoded arguments
  std::string Provider{};        // the provider reference; empty for the default provider
};

// What the mocks receive for a new resource (a registration or a read).
struct MockResourceArgs {
  std::string TypeToken{};         // the resource's type token
  std::string Name{};              // the resource's name
  resource::PropertyMap Inputs{};  // the decoded input properties
  std::string Provider{};          // the provider reference; empty for the default provider
  std::string ID{};                // the import ID of a registration, the requested ID of a read
  bool Custom = false;             // a custom resource (always false for a read)
  // The request itself: exactly one of the two is set, and only for the duration of the call.
  const kestrorpc::RegisterResourceRequest* RegisterRPC = nullptr;  // a registration's request
  const kestrorpc::ReadResourceRequest* ReadRPC = nullptr;          // a read's request
};

// What the mocks answer for a new resource.
struct MockResource {
  std::string ID{};               // the provider-assigned ID; may be empty
  resource::PropertyMap State{};  // the resource's output properties
};

// The test's side of the mock monitor. Both operations may be called from many threads at once.
// An exception thrown out of either fails that one invoke, registration or read with the
// exception's text (`what()`), exactly as a returned error would.
class MockResourceMonitor {
 public:
  virtual ~MockResourceMonitor() = default;

  // The result of the provider function `args.Token`. An error fails the invoke with it.
  virtual Result<resource::PropertyMap> Call(const MockCallArgs& args) = 0;
  // The ID and state of a new resource. An error fails the registration or read with it.
  virtual Result<MockResource> NewResource(const MockResourceArgs& args) = 0;
};

// A resource monitor client that answers from `mocks` and names resources of stack `stack` in
// project `project`:
//   - SupportsFeature: true for "secrets" and "resourceReferences" only;
//   - RegisterResource: the stack type gets its URN without asking the mocks; any other type asks
//     `NewResource`, stores {"urn", "id", "state"} under the URN and answers the URN, ID and
//     state. As an engine does, it refuses without asking the mocks a type token that is not
//     package ":" module ":" member ("invalid type token %q") and a second resource with a URN
//     already registered or read ("resource %s already registered");
//   - ReadResource: as RegisterResource, with the request's ID, not custom;
//   - Invoke: "kestro:kestro:getResource" answers the stored record of the argument "urn" (or
//     fails with "unknown resource %s"); any other token asks `Call`;
//   - RegisterResourceOutputs: accepted and ignored;
//   - Call and StreamInvoke: fail with "not implemented".
// Properties travel in the wire encoding with secrets and resource references kept (an invoke's
// result keeps references only when the request accepts them).
// REQUIRES: `mocks` is not null.
[[nodiscard]] KESTRO_RUNTIME_EXPORT std::shared_ptr<kestrorpc::ResourceMonitorClient>
newMockMonitor(std::string project, std::string stack, std::shared_ptr<MockResourceMonitor> mocks);

// Whether `client` is a mock monitor made by newMockMonitor itself (a wrapper around one is not).
[[nodiscard]] KESTRO_RUNTIME_EXPORT bool isMockMonitor(
    const kestrorpc::ResourceMonitorClient* client);

// Receives one line per log message of a mock engine.
using LineLogger = std::function<void(std::string_view line)>;

// An engine client that writes each log message as "<severity>: <message>" (DEBUG, INFO, WARNING,
// ERROR) to `logger`, or drops it when there is no logger, and answers every message with
// success. SetRootResource stores a URN that GetRootResource answers (empty at first).
[[nodiscard]] KESTRO_RUNTIME_EXPORT std::shared_ptr<kestrorpc::EngineClient> newMockEngine(
    LineLogger logger = nullptr);

}  // namespace kestro::mocks

#endif  // KESTRO_KESTRO_MOCKS_MOCKS_H_
