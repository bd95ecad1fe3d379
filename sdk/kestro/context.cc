/*
 * Builds the context of a run out of its run information and keeps the count of engine calls by
 * which the run ends in order. NewContext gathers connections, clients and probe answers in a
 * Parts value, ContextState takes them over, and the Context methods here work through that state.
 * Counted calls pass through beginRPC and endRPC; wait and drain let the count fall to zero, then
 * set it to -1, after which beginRPC refuses.
 */
#include "kestro/context.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/env/flags.h"
#include "common/util/contract/contract.h"
#include "common/util/logging/logging.h"
#include "kestro/internal/context_state.h"
#include "kestro/mocks/mocks.h"
#include "proto/connection.h"
#include "proto/grpc_clients.h"

namespace kestro {

namespace contract = util::contract;
using internal::ContextState;
using internal::CountedCall;

namespace {

// The probes, in the order they are made.
constexpr std::array<std::string_view, 4> kFeatures = {"resourceReferences", "outputValues",
                                                       "deletedWith", "aliasSpecs"};

}  // namespace

Result<std::unique_ptr<Context>> NewContext(const CallContext& ctx, RunInfo info) {
  ContextState::Parts parts;

  if (!info.MonitorAddr.empty()) {
    Result<std::shared_ptr<grpc::Channel>> conn = kestrorpc::OpenConnection(info.MonitorAddr);
    if (!conn.ok()) return Errorf("connecting to resource monitor over RPC: %w", conn.error());
    parts.monitor_conn = std::move(*conn);
    parts.monitor = kestrorpc::NewResourceMonitorClient(parts.monitor_conn);
  }

  // An open connection wins over the address, which is then not opened at all.
  if (info.engineConn != nullptr) {
    parts.engine_conn = info.engineConn;
  } else if (!info.EngineAddr.empty()) {
    Result<std::shared_ptr<grpc::Channel>> conn = kestrorpc::OpenConnection(info.EngineAddr);
    if (!conn.ok()) return Errorf("connecting to engine over RPC: %w", conn.error());
    parts.engine_conn = std::move(*conn);
  }
  if (parts.engine_conn != nullptr) parts.engine = kestrorpc::NewEngineClient(parts.engine_conn);

  if (info.Mocks != nullptr) {
    parts.monitor = mocks::newMockMonitor(info.Project, info.Stack, info.Mocks);
    parts.engine = mocks::newMockEngine();
  }

  // Sits between the mocks and the probes, so the wrapper receives the mock and sees the probes.
  // Without a monitor it is still called, with null.
  if (info.wrapResourceMonitorClient) {
    parts.monitor = info.wrapResourceMonitorClient(std::move(parts.monitor));
  }

  if (parts.monitor != nullptr) {
    // Answers are stored by position and the ContextState constructor reads them by number:
    // deletedWith is entry 2 and lands in supports_deleted_with_. Reordering kFeatures means
    // changing the constructor too.
    for (size_t i = 0; i < kFeatures.size(); ++i) {
      kestrorpc::SupportsFeatureRequest request;
      request.set_id(std::string(kFeatures[i]));
      Result<kestrorpc::SupportsFeatureResponse> response =
          parts.monitor->SupportsFeature(ctx, std::move(request));
      if (!response.ok()) return Errorf("checking monitor features: %w", response.error());
      parts.features[i] = response->hassupport();
    }
  }

  // The constructor is private, so make_unique cannot reach it, while this friend function can use
  // new.
  std::unique_ptr<Context> made(new Context());
  made->state_ = std::make_shared<ContextState>(made.get(), ctx, std::move(info), std::move(parts));
  return made;
}

namespace internal {

// Members are initialised in the order the class declares them, so engine_, ctx_ and join_ must be
// declared before log_, which is built from them.
ContextState::ContextState(Context* owner, const CallContext& ctx, RunInfo info, Parts parts)
    : owner_(owner),
      ctx_(ctx),
      info_(std::move(info)),
      monitor_(std::move(parts.monitor)),
      monitor_conn_(std::move(parts.monitor_conn)),
      engine_(std::move(parts.engine)),
      engine_conn_(std::move(parts.engine_conn)),
      keep_resources_(parts.features[0]),
      keep_output_values_(parts.features[1]),
      supports_deleted_with_(parts.features[2]),
      supports_alias_specs_(parts.features[3]),
      join_(std::make_shared<workGroup>()),
      log_(engine_, ctx_, join_) {}

namespace {

// The monitor of a context that has none (no address, no mocks) or has closed: every call fails.
class NoMonitor final : public kestrorpc::ResourceMonitorClient {
 protected:
  template <class Response>
  static void Fail(kestrorpc::Callback<Response>& done) {
    done(NewError("no resource monitor is connected"));
  }
  void StartSupportsFeature(const CallContext&, kestrorpc::SupportsFeatureRequest,
                            kestrorpc::Callback<kestrorpc::SupportsFeatureResponse> done) override {
    Fail(done);
  }
  void StartInvoke(const CallContext&, kestrorpc::ResourceInvokeRequest,
                   kestrorpc::Callback<kestrorpc::InvokeResponse> done) override {
    Fail(done);
  }
  void StartCall(const CallContext&, kestrorpc::CallRequest,
                 kestrorpc::Callback<kestrorpc::CallResponse> done) override {
    Fail(done);
  }
  void StartReadResource(const CallContext&, kestrorpc::ReadResourceRequest,
                         kestrorpc::Callback<kestrorpc::ReadResourceResponse> done) override {
    Fail(done);
  }
  void StartRegisterResource(
      const CallContext&, kestrorpc::RegisterResourceRequest,
      kestrorpc::Callback<kestrorpc::RegisterResourceResponse> done) override {
    Fail(done);
  }
  void StartRegisterResourceOutputs(const CallContext&, kestrorpc::RegisterResourceOutputsRequest,
                                    kestrorpc::Callback<google::protobuf::Empty> done) override {
    Fail(done);
  }
  Result<std::unique_ptr<kestrorpc::InvokeStream>> OpenStreamInvoke(
      const CallContext&, const kestrorpc::ResourceInvokeRequest&) override {
    return NewError("no resource monitor is connected");
  }
};

}  // namespace

// Spares callers the null check that monitor() needs. The shared NoMonitor is never destroyed, so
// it outlasts static destruction at exit.
std::shared_ptr<kestrorpc::ResourceMonitorClient> ContextState::monitorClient() const {
  if (monitor_) return monitor_;
  static const auto* none =
      new std::shared_ptr<kestrorpc::ResourceMonitorClient>(std::make_shared<NoMonitor>());
  return *none;
}

// The test for -1 and the increment share one lock, so a call is either counted and waited for, or
// refused.
Error ContextState::beginRPC() {
  std::lock_guard lock(rpcs_mu_);
  if (rpcs_ == -1) return NewError("attempted illegal RPC after program completion");
  ++rpcs_;
  return Error();
}

// Keeps only the first error: three calls ending with no error, A and B leave A recorded and take
// the count from 3 to 0, where waiters wake. The assertion also catches an end after completion,
// at -1.
void ContextState::endRPC(Error err) {
  std::lock_guard lock(rpcs_mu_);
  contract::Assertf(rpcs_ > 0, "endRPC without an outstanding call (rpcs = %d)", rpcs_);
  if (err && !rpc_error_) rpc_error_ = std::move(err);
  if (--rpcs_ == 0) rpcs_done_.notify_all();
}

// The handle shares ownership of the state, which must therefore already be held by a shared_ptr.
// A refused call yields no handle.
Result<CountedCall> ContextState::beginCall() {
  if (Error err = beginRPC()) return err;
  return CountedCall(shared_from_this());
}

// The recorded error is not cleared, so a later wait returns it again.
Error ContextState::wait() {
  // Without rpcs_mu_: the work group's lock and rpcs_mu_ are never held together.
  join_->Wait();
  std::unique_lock lock(rpcs_mu_);
  // Accepts -1 as well as 0, so a second wait passes at once instead of blocking forever.
  rpcs_done_.wait(lock, [this] { return rpcs_ <= 0; });
  rpcs_ = -1;
  if (rpc_error_) return Errorf("waiting for RPCs: %w", rpc_error_);
  return Error();
}

// Waits for counted calls alone, without the work group, and reports no recorded error.
void ContextState::drain() {
  std::unique_lock lock(rpcs_mu_);
  rpcs_done_.wait(lock, [this] { return rpcs_ <= 0; });
  rpcs_ = -1;
}

// Drains first because outstanding calls still use the clients. A second call finds the count at
// -1 and the pointers null, and succeeds again.
Error ContextState::closeConnections() {
  drain();
  // A gRPC connection closes when the last reference to its channel goes: the client over it
  // (destroying a gRPC client cancels its calls and waits for their callbacks), the log's copy
  // of the engine client, and the channel itself.
  log_.detachEngine();
  engine_.reset();
  engine_conn_.reset();
  info_.engineConn.reset();
  monitor_.reset();
  monitor_conn_.reset();
  return Error();
}

// Ends the call held so far, or its count would never come down. The source keeps no state, so its
// destructor ends nothing.
CountedCall& CountedCall::operator=(CountedCall&& other) noexcept {
  if (this != &other) {
    End(Error());
    state_ = std::move(other.state_);
    ended_ = std::exchange(other.ended_, false);
  }
  return *this;
}

CountedCall::~CountedCall() { End(Error()); }

// Only the first End counts. A call dropped without one is ended by the destructor as a success.
void CountedCall::End(Error err) {
  if (state_ == nullptr || ended_) return;
  ended_ = true;
  // The state stays alive (held by state_) until this object goes, after the call has ended.
  state_->endRPC(std::move(err));
}

ContextState& stateOf(Context& ctx) { return *ctx.state_; }
const ContextState& stateOf(const Context& ctx) { return *ctx.state_; }

}  // namespace internal

// The tasks of this context's counted calls use it until they end their call; registered
// resources and their outputs refer to each other, and nothing of the run may keep them alive.
Context::~Context() {
  state_->drain();
  state_->releaseResources();
}

const CallContext& Context::callContext() const { return state_->callContext(); }

std::string Context::Organization() const {
  const RunInfo& info = state_->info();
  return info.Organization.empty() ? "organization" : info.Organization;
}

const std::string& Context::Project() const { return state_->info().Project; }
const std::string& Context::Stack() const { return state_->info().Stack; }
int64_t Context::Parallel() const { return state_->info().Parallel; }
bool Context::DryRun() const { return state_->info().DryRun; }

bool Context::RunningWithMocks() const { return mocks::isMockMonitor(state_->monitor().get()); }

// A key present with an empty value yields an empty string, not nullopt.
std::optional<std::string> Context::GetConfig(std::string_view key) const {
  const RunInfo& info = state_->info();
  auto it = info.Config.find(std::string(key));
  if (it == info.Config.end()) return std::nullopt;
  return it->second;
}

bool Context::IsConfigSecret(std::string_view key) const {
  const std::vector<std::string>& keys = state_->info().ConfigSecretKeys;
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

kestro::Log& Context::Log() { return state_->engineLog(); }

Error Context::Close() { return state_->closeConnections(); }

bool readDisableResourceReferences(const env::Store& store) {
  return env::DisableResourceReferences().WithStore(store).Value();
}

// Keeps the answer of the first call for the life of the process; readDisableResourceReferences
// reads its store afresh each time.
bool disableResourceReferences() {
  static const bool disabled = readDisableResourceReferences(env::Global());
  return disabled;
}

}  // namespace kestro
