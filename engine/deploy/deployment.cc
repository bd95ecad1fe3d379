#include "engine/deploy/deployment.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/resource/urn.h"
#include "engine/deploy/step_pool.h"
#include "engine/providers/properties.h"
#include "engine/providers/provider.h"
#include "engine/server/program.h"
#include "engine/server/services.h"
#include "engine/state/snapshot.h"
#include "engine/state/state_writer.h"
#include "engine/state/storage.h"

// Events are built with designated initializers naming only the fields they use; the others keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine {

std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::kSame:
      return "same";
    case Operation::kCreate:
      return "create";
    case Operation::kUpdate:
      return "update";
    case Operation::kReplace:
      return "replace";
    case Operation::kDelete:
      return "delete";
    case Operation::kRead:
      return "read";
    case Operation::kRefresh:
      return "refresh";
  }
  return "unknown";
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProvidersPrefix = "kestro:providers:";
constexpr std::string_view kGetResource = "kestro:kestro:getResource";

bool IsProviderType(std::string_view type) { return type.starts_with(kProvidersPrefix); }

// The package of a type token of exactly three ":"-separated parts; empty otherwise.
std::string PackageOf(std::string_view type) {
  size_t a = type.find(':');
  if (a == std::string_view::npos) return "";
  size_t b = type.find(':', a + 1);
  if (b == std::string_view::npos || type.find(':', b + 1) != std::string_view::npos) return "";
  return std::string(type.substr(0, a));
}

// A type token: three non-empty ":"-separated parts without "::" or whitespace.
bool IsValidTypeToken(std::string_view type) {
  size_t a = type.find(':');
  if (a == 0 || a == std::string_view::npos) return false;
  size_t b = type.find(':', a + 1);
  if (b == std::string_view::npos || b == a + 1 || b + 1 >= type.size()) return false;
  if (type.find(':', b + 1) != std::string_view::npos) return false;
  for (char c : type) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '$') return false;
  }
  return true;
}

std::string NameOfUrn(const std::string& urn) {
  size_t at = urn.rfind("::");
  return at == std::string::npos ? urn : urn.substr(at + 2);
}

std::string TypeOfUrn(const std::string& urn) {
  resource::URN u(urn);
  if (!u.IsValid()) return "";
  return std::string(u.Type().String());
}

std::string NewProviderId() {
  thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id.push_back('-');
    id.push_back(kHex[rng() % 16]);
  }
  return id;
}

std::string SeverityName(kestrorpc::LogSeverity s) {
  switch (s) {
    case kestrorpc::DEBUG:
      return "debug";
    case kestrorpc::INFO:
      return "info";
    case kestrorpc::WARNING:
      return "warning";
    default:
      return "error";
  }
}

bool SameRecord(const ResourceRecord& a, const ResourceRecord& b) {
  return a.urn == b.urn && a.type == b.type && a.custom == b.custom && a.id == b.id &&
         a.parent == b.parent && a.provider == b.provider && a.protect == b.protect &&
         a.external == b.external && a.retain_on_delete == b.retain_on_delete &&
         a.delete_before_replace == b.delete_before_replace && a.dependencies == b.dependencies &&
         a.inputs == b.inputs && a.outputs == b.outputs;
}

// The changed top-level inputs between two property bags, secrets masked.
std::vector<PropertyChange> DiffInputs(const json& olds, const json& news,
                                       const std::set<std::string>& replace_keys) {
  std::vector<PropertyChange> diff;
  for (auto it = news.begin(); it != news.end(); ++it) {
    auto old = olds.find(it.key());
    if (old == olds.end()) {
      diff.push_back({PropertyChange::Kind::kAdded, it.key(), nullptr, MaskSecrets(it.value()),
                      replace_keys.count(it.key()) > 0});
    } else if (RevealSecrets(*old) != RevealSecrets(it.value())) {
      diff.push_back({PropertyChange::Kind::kChanged, it.key(), MaskSecrets(*old),
                      MaskSecrets(it.value()), replace_keys.count(it.key()) > 0});
    }
  }
  for (auto it = olds.begin(); it != olds.end(); ++it) {
    if (!news.contains(it.key())) {
      diff.push_back({PropertyChange::Kind::kRemoved, it.key(), MaskSecrets(it.value()), nullptr,
                      replace_keys.count(it.key()) > 0});
    }
  }
  return diff;
}

// `outputs` with the keys of `secret_keys` wrapped as secrets.
json SealOutputs(json outputs, const std::set<std::string>& secret_keys) {
  for (const std::string& key : secret_keys) {
    auto it = outputs.find(key);
    if (it != outputs.end()) *it = MakeSecret(RevealSecrets(*it));
  }
  return outputs;
}

// The top-level keys of `props` that hold a secret.
std::set<std::string> SecretKeys(const json& props) {
  std::set<std::string> keys;
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (ContainsSecrets(it.value())) keys.insert(it.key());
  }
  return keys;
}

// What one registration (or read) asks for: a goal of the plan.
struct Goal {
  enum class Kind { kCustom, kComponent, kRemoteComponent, kProvider, kRead };
  Kind kind = Kind::kCustom;
  std::string urn, type, name, parent, qualified_type;
  std::string provider;  // "urn::id" as sent, or of the default provider
  std::string read_id;
  json inputs = json::object();
  std::vector<std::string> dependencies;
  std::set<std::string> secret_outputs;  // additionalSecretOutputs
  std::vector<std::string> ignore_changes, replace_on_changes;
  bool protect = false, delete_before_replace = false, retain_on_delete = false;
  std::string config_hint;  // for provider resources

  // Settled once by its step.
  bool settled = false;
  Error error;
  std::string id;
  json outputs = json::object();
  std::vector<std::function<void()>> on_settled;
};

class Deployment final : public MonitorBackend, public ResourceMonitorHost {
 public:
  Deployment(const DeploymentOptions& options, EventSink& sink)
      : opts_(options), sink_(sink), preview_(options.command == Command::kPreview) {
    host_.project = opts_.project;
    host_.stack = opts_.stack;
    host_.data_dir = opts_.project_dir / ".kestro" / "data" / opts_.stack;
  }

  ~Deployment() override {
    for (std::thread& t : calls_) t.join();
  }

  Result<DeploymentResult> Run() {
    const auto start = Clock::now();
    if (!opts_.crypter) return NewError("the deployment needs a secrets crypter");
    if (opts_.project.empty()) return NewError("the deployment needs a project name");
    if (!IsValidStackName(opts_.stack)) return Errorf("invalid stack name %q", opts_.stack);
    storage_ = NewDirectoryStorage(opts_.project_dir);
    if (!preview_) {
      Result<std::unique_ptr<StackLock>> lock = storage_->Lock(opts_.stack);
      if (!lock.ok()) return lock.error();
      lock_ = *std::move(lock);
    }
    if (Error err = LoadState()) return err;
    if (!preview_) {
      writer_ = std::make_unique<StateWriter>(*storage_, opts_.stack, [this] { return Records(); });
    }
    pool_ = std::make_unique<StepPool>(std::max(1, opts_.parallel));

    Emit({.kind = Event::Kind::kStart, .message = Sprintf("%s %s", CommandName(), opts_.stack)});

    DeploymentResult result;
    Error failure;
    switch (opts_.command) {
      case Command::kUp:
      case Command::kPreview: {
        Result<int> status = RunProgram();
        if (!status.ok()) return status.error();
        result.program_exit_status = *status;
        failure = FirstStepError();
        if (!failure) failure = program_error_;
        if (!failure) failure = DeleteUnclaimed();
        break;
      }
      case Command::kDestroy:
        failure = DeleteAll();
        break;
      case Command::kRefresh:
        failure = RefreshAll();
        break;
    }
    pool_->Drain();
    if (writer_) {
      if (Error err = writer_->Flush(); err && !failure) failure = err;
    }
    for (std::thread& t : calls_) t.join();
    calls_.clear();

    {
      std::lock_guard lock(mu_);
      if (state_error_ && !failure) failure = state_error_;
    }
    {
      std::lock_guard lock(mu_);
      result.summary = summary_;
      for (auto& [urn, entry] : current_) {
        if (entry.record.type != kStackType || !entry.record.parent.empty()) continue;
        for (auto it = entry.record.outputs.begin(); it != entry.record.outputs.end(); ++it) {
          if (ContainsSecrets(it.value())) result.secret_outputs.insert(it.key());
          result.outputs[it.key()] = RevealSecrets(it.value());
        }
        Emit({.kind = Event::Kind::kOutputs, .outputs = MaskSecrets(entry.record.outputs)});
      }
    }
    result.summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.error = failure;
    Emit({.kind = Event::Kind::kSummary,
          .message = failure ? failure.Message() : "",
          .summary = result.summary});
    return result;
  }

  // ---- MonitorBackend ------------------------------------------------------------------------

  void RegisterResource(const kestrorpc::RegisterResourceRequest& req,
                        kestrorpc::RegisterResourceResponse* resp, Done done) override {
    auto goal = std::make_shared<Goal>();
    goal->type = req.type();
    goal->name = req.name();
    goal->parent = req.parent();
    goal->inputs = LowerOutputValues(StructToJson(req.object()));
    goal->dependencies.assign(req.dependencies().begin(), req.dependencies().end());
    for (const auto& [key, deps] : req.propertydependencies()) {
      goal->dependencies.insert(goal->dependencies.end(), deps.urns().begin(), deps.urns().end());
    }
    if (!req.deletedwith().empty()) goal->dependencies.push_back(req.deletedwith());
    goal->secret_outputs.insert(req.additionalsecretoutputs().begin(),
                                req.additionalsecretoutputs().end());
    goal->ignore_changes.assign(req.ignorechanges().begin(), req.ignorechanges().end());
    goal->replace_on_changes.assign(req.replaceonchanges().begin(), req.replaceonchanges().end());
    goal->protect = req.protect();
    goal->delete_before_replace = req.deletebeforereplace();
    goal->retain_on_delete = req.retainondelete();
    goal->provider = req.provider();
    if (IsProviderType(req.type())) {
      goal->kind = Goal::Kind::kProvider;
      goal->config_hint = opts_.project + ":";
    } else if (req.custom()) {
      goal->kind = Goal::Kind::kCustom;
    } else if (req.remote()) {
      goal->kind = Goal::Kind::kRemoteComponent;
      const std::string pkg = PackageOf(req.type());
      auto it = req.providers().find(pkg);
      if (it != req.providers().end()) goal->provider = it->second;
    } else {
      goal->kind = Goal::Kind::kComponent;
    }
    if (!req.importid().empty()) {
      done(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        Sprintf("%s %q: importing existing resources is not supported by this "
                                "engine",
                                req.type(), req.name())));
      return;
    }
    std::map<std::string, std::vector<std::string>> prop_deps;
    for (const auto& [key, deps] : req.propertydependencies()) {
      prop_deps[key].assign(deps.urns().begin(), deps.urns().end());
    }
    Declare(goal, [this, goal, resp, prop_deps = std::move(prop_deps),
                   done = std::move(done)](const Error& err) {
      if (err) {
        done(grpc::Status(grpc::StatusCode::UNKNOWN, err.Message()));
        return;
      }
      resp->set_urn(goal->urn);
      resp->set_id(goal->id);
      JsonToStruct(goal->outputs, resp->mutable_object());
      for (const auto& [key, urns] : prop_deps) {
        if (!goal->outputs.contains(key)) continue;
        auto& entry = (*resp->mutable_propertydependencies())[key];
        for (const std::string& u : urns) entry.add_urns(u);
      }
      done(grpc::Status::OK);
    });
  }

  void ReadResource(const kestrorpc::ReadResourceRequest& req,
                    kestrorpc::ReadResourceResponse* resp, Done done) override {
    auto goal = std::make_shared<Goal>();
    goal->kind = Goal::Kind::kRead;
    goal->type = req.type();
    goal->name = req.name();
    goal->parent = req.parent();
    goal->read_id = req.id();
    goal->provider = req.provider();
    goal->inputs = LowerOutputValues(StructToJson(req.properties()));
    goal->dependencies.assign(req.dependencies().begin(), req.dependencies().end());
    goal->secret_outputs.insert(req.additionalsecretoutputs().begin(),
                                req.additionalsecretoutputs().end());
    if (IsProviderType(req.type())) {
      done(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        Sprintf("%s %q: a provider cannot be read", req.type(), req.name())));
      return;
    }
    Declare(goal, [goal, resp, done = std::move(done)](const Error& err) {
      if (err) {
        done(grpc::Status(grpc::StatusCode::UNKNOWN, err.Message()));
        return;
      }
      resp->set_urn(goal->urn);
      JsonToStruct(goal->outputs, resp->mutable_properties());
      done(grpc::Status::OK);
    });
  }

  void Invoke(const kestrorpc::ResourceInvokeRequest& req, kestrorpc::InvokeResponse* resp,
              Done done) override {
    const json args = LowerOutputValues(StructToJson(req.args()));
    if (req.tok() == kGetResource) {
      const std::string urn = ReferenceUrn(args.value("urn", json()));
      std::shared_ptr<Goal> goal;
      {
        std::lock_guard lock(mu_);
        auto it = goals_.find(urn);
        if (it != goals_.end()) goal = it->second;
      }
      if (goal) {
        OnSettled(goal, [goal, resp, done = std::move(done)] {
          if (goal->error) {
            done(grpc::Status(grpc::StatusCode::UNKNOWN, goal->error.Message()));
            return;
          }
          json ret = {{"urn", goal->urn}, {"id", goal->id}, {"state", goal->outputs}};
          JsonToStruct(ret, resp->mutable_return_());
          done(grpc::Status::OK);
        });
        return;
      }
      {
        std::lock_guard lock(mu_);
        auto it = current_.find(urn);
        if (it != current_.end()) {
          const ResourceRecord& r = it->second.record;
          json ret = {{"urn", r.urn}, {"id", r.id}, {"state", r.outputs}};
          JsonToStruct(ret, resp->mutable_return_());
          done(grpc::Status::OK);
          return;
        }
      }
      auto* failure = resp->add_failures();
      failure->set_property("urn");
      failure->set_reason(Sprintf("unknown resource %s", urn));
      done(grpc::Status::OK);
      return;
    }
    const std::string tok = req.tok(), provider_ref = req.provider();
    RunCall([this, tok, provider_ref, args, resp, done = std::move(done)] {
      Result<std::shared_ptr<Provider>> provider = ProviderForCall(tok, provider_ref);
      if (!provider.ok()) {
        done(grpc::Status(grpc::StatusCode::UNKNOWN, provider.error().Message()));
        return;
      }
      Result<CallResult> result = (*provider)->Invoke(tok, RevealSecrets(args));
      if (!result.ok()) {
        done(grpc::Status(grpc::StatusCode::UNKNOWN, result.error().Message()));
        return;
      }
      JsonToStruct(result->outputs, resp->mutable_return_());
      for (const CheckFailure& f : result->failures) {
        auto* failure = resp->add_failures();
        failure->set_property(f.property);
        failure->set_reason(f.reason);
      }
      done(grpc::Status::OK);
    });
  }

  void Call(const kestrorpc::CallRequest& req, kestrorpc::CallResponse* resp, Done done) override {
    const json args = LowerOutputValues(StructToJson(req.args()));
    const std::string tok = req.tok(), provider_ref = req.provider();
    RunCall([this, tok, provider_ref, args, resp, done = std::move(done)] {
      Result<std::shared_ptr<Provider>> provider = ProviderForCall(tok, provider_ref);
      if (!provider.ok()) {
        done(grpc::Status(grpc::StatusCode::UNKNOWN, provider.error().Message()));
        return;
      }
      Result<CallResult> result = (*provider)->Call(tok, args, *this, preview_);
      if (!result.ok()) {
        done(grpc::Status(grpc::StatusCode::UNKNOWN, result.error().Message()));
        return;
      }
      JsonToStruct(result->outputs, resp->mutable_return_());
      for (const auto& [key, urns] : result->dependencies) {
        auto& entry = (*resp->mutable_returndependencies())[key];
        for (const std::string& u : urns) entry.add_urns(u);
      }
      for (const CheckFailure& f : result->failures) {
        auto* failure = resp->add_failures();
        failure->set_property(f.property);
        failure->set_reason(f.reason);
      }
      done(grpc::Status::OK);
    });
  }

  void RegisterResourceOutputs(const kestrorpc::RegisterResourceOutputsRequest& req,
                               Done done) override {
    std::shared_ptr<Goal> goal;
    {
      std::lock_guard lock(mu_);
      auto it = goals_.find(req.urn());
      if (it != goals_.end()) goal = it->second;
    }
    if (!goal) {
      done(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        Sprintf("outputs for %s, which is not registered in this run", req.urn())));
      return;
    }
    json outputs = LowerOutputValues(StructToJson(req.outputs()));
    OnSettled(goal, [this, goal, outputs = std::move(outputs), done = std::move(done)] {
      if (goal->error) {
        done(grpc::Status::OK);
        return;
      }
      uint64_t gen = 0;
      {
        std::lock_guard lock(mu_);
        goal->outputs = outputs;
        auto it = current_.find(goal->urn);
        if (it != current_.end()) {
          ResourceRecord record = it->second.record;
          record.outputs = outputs;
          gen = PutLocked(std::move(record));
        }
      }
      AfterDurable(gen, [done](const Error& err) {
        done(err ? grpc::Status(grpc::StatusCode::UNKNOWN, err.Message()) : grpc::Status::OK);
      });
    });
  }

  void Log(const kestrorpc::LogRequest& req) override {
    Event e{.kind = Event::Kind::kDiagnostic, .urn = req.urn()};
    if (!req.urn().empty()) {
      e.type = TypeOfUrn(req.urn());
      e.name = NameOfUrn(req.urn());
    }
    e.severity = SeverityName(req.severity());
    e.message = req.message();
    Emit(std::move(e));
  }

  // ---- ResourceMonitorHost -------------------------------------------------------------------

  Result<Registered> Register(const Registration& r) override {
    auto goal = std::make_shared<Goal>();
    goal->kind = IsProviderType(r.type) ? Goal::Kind::kProvider
                 : r.custom             ? Goal::Kind::kCustom
                                        : Goal::Kind::kComponent;
    goal->type = r.type;
    goal->name = r.name;
    goal->parent = r.parent;
    goal->inputs = r.inputs;
    goal->provider = r.provider;
    goal->config_hint = opts_.project + ":";
    {
      // A method that registers the same child again in one run gets the one registered.
      std::lock_guard lock(mu_);
      auto parent = goals_.find(r.parent);
      if (parent != goals_.end()) {
        const std::string urn = MakeUrn(*parent->second, r.type, r.name);
        auto existing = goals_.find(urn);
        if (existing != goals_.end() && existing->second->type == r.type) {
          goal = existing->second;
        }
      }
    }
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    Error error;
    auto finish = [&](const Error& err) {
      std::lock_guard lock(mu);
      error = err;
      finished = true;
      cv.notify_all();
    };
    if (goal->urn.empty()) {
      Declare(goal, finish);
    } else {
      OnSettled(goal, [&, goal] { finish(goal->error); });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return finished; });
    if (error) return error;
    return Registered{goal->urn, goal->id, goal->outputs};
  }

  Result<json> InputsOf(const std::string& urn) override {
    std::lock_guard lock(mu_);
    auto it = goals_.find(urn);
    if (it == goals_.end()) return Errorf("%s is not registered in this run", urn);
    return it->second->inputs;
  }

 private:
  struct Entry {
    ResourceRecord record;
    std::shared_ptr<const std::string> text;
    uint64_t seq = 0;
  };

  std::string_view CommandName() const {
    switch (opts_.command) {
      case Command::kUp:
        return "up";
      case Command::kPreview:
        return "preview";
      case Command::kDestroy:
        return "destroy";
      case Command::kRefresh:
        return "refresh";
    }
    return "";
  }

  void Emit(Event e) {
    std::lock_guard lock(sink_mu_);
    sink_.OnEvent(e);
  }

  // ---- State ---------------------------------------------------------------------------------

  Error LoadState() {
    Result<std::optional<std::string>> text = storage_->Read(opts_.stack);
    if (!text.ok()) return text.error();
    if (!text->has_value()) return Error();
    Result<Snapshot> snapshot = DecodeSnapshot(**text, opts_.crypter.get());
    if (!snapshot.ok()) return Errorf("reading the state of %q: %w", opts_.stack, snapshot.error());
    for (ResourceRecord& r : snapshot->resources) {
      old_order_.push_back(r.urn);
      Result<std::string> encoded = EncodeRecord(r, *opts_.crypter);
      if (!encoded.ok()) return encoded.error();
      Entry entry{r, std::make_shared<const std::string>(*std::move(encoded)), next_seq_++};
      by_seq_[entry.seq] = r.urn;
      old_.emplace(r.urn, r);
      current_.emplace(r.urn, std::move(entry));
    }
    return Error();
  }

  // The records of the current snapshot, in order (the writer's source).
  std::vector<std::shared_ptr<const std::string>> Records() {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<const std::string>> out;
    out.reserve(by_seq_.size());
    for (const auto& [seq, urn] : by_seq_) out.push_back(current_.at(urn).text);
    return out;
  }

  // Puts `record` into the current snapshot; returns the writer's generation (0 when nothing
  // changed or nothing is written). Holds mu_.
  uint64_t PutLocked(ResourceRecord record) {
    auto it = current_.find(record.urn);
    if (it != current_.end() && SameRecord(it->second.record, record)) return 0;
    std::shared_ptr<const std::string> shared;
    if (writer_) {  // a preview keeps its plan in memory only
      Result<std::string> text = EncodeRecord(record, *opts_.crypter);
      if (!text.ok()) {
        if (!state_error_) state_error_ = text.error();
        return 0;
      }
      shared = std::make_shared<const std::string>(*std::move(text));
    }
    if (it != current_.end()) {
      it->second.record = std::move(record);
      it->second.text = std::move(shared);
    } else {
      const uint64_t seq = next_seq_++;
      by_seq_[seq] = record.urn;
      std::string urn = record.urn;
      current_.emplace(std::move(urn), Entry{std::move(record), std::move(shared), seq});
    }
    return writer_ ? writer_->Changed() : 0;
  }

  uint64_t RemoveLocked(const std::string& urn) {
    auto it = current_.find(urn);
    if (it == current_.end()) return 0;
    by_seq_.erase(it->second.seq);
    current_.erase(it);
    return writer_ ? writer_->Changed() : 0;
  }

  void AfterDurable(uint64_t gen, StateWriter::Callback done) {
    if (gen == 0 || !writer_) {
      done(Error());
      return;
    }
    writer_->WhenDurable(gen, std::move(done));
  }

  // ---- Goals ---------------------------------------------------------------------------------

  std::string MakeUrn(const Goal& parent, const std::string& type, const std::string& name) const {
    const std::string parent_type = parent.type == kStackType ? "" : parent.qualified_type;
    return std::string(resource::NewURN(opts_.stack, opts_.project, parent_type, type, name));
  }

  // Validates a goal, gives it its URN, and schedules its step; `done` runs once the step has
  // settled (and its state is durable), or at once with the error that refused the goal.
  void Declare(const std::shared_ptr<Goal>& goal, std::function<void(const Error&)> done) {
    std::vector<std::shared_ptr<Goal>> waits_on;
    {
      std::lock_guard lock(mu_);
      if (Error err = ValidateLocked(*goal, waits_on)) {
        done(err);
        return;
      }
      goals_[goal->urn] = goal;
    }
    auto pending = std::make_shared<std::atomic<int>>(static_cast<int>(waits_on.size()) + 1);
    auto start = [this, goal, pending, done = std::move(done)]() mutable {
      if (pending->fetch_sub(1) != 1) return;
      pool_->Post([this, goal, done = std::move(done)] {
        uint64_t gen = RunStep(*goal);
        std::vector<std::function<void()>> waiters;
        {
          std::lock_guard lock(mu_);
          goal->settled = true;
          waiters.swap(goal->on_settled);
        }
        for (auto& w : waiters) w();
        AfterDurable(gen,
                     [goal, done](const Error& err) { done(goal->error ? goal->error : err); });
      });
    };
    for (const auto& dep : waits_on) OnSettled(dep, start);
    start();
  }

  // Runs `fn` once `goal` has settled (at once when it has).
  void OnSettled(const std::shared_ptr<Goal>& goal, std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (!goal->settled) {
        goal->on_settled.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  // Checks what the goal refers to and fills its URN; collects the goals it must wait for.
  // Holds mu_.
  Error ValidateLocked(Goal& g, std::vector<std::shared_ptr<Goal>>& waits_on) {
    if (g.type == kStackType) {
      if (!g.parent.empty()) return NewError("the stack resource cannot have a parent");
    } else if (!IsValidTypeToken(g.type)) {
      return Errorf("invalid type token %q: a type reads <package>:<module>:<name>", g.type);
    }
    if (g.name.empty() || g.name.find("::") != std::string::npos) {
      return Errorf("invalid resource name %q for a resource of type %s", g.name, g.type);
    }
    std::string parent_type;
    if (!g.parent.empty()) {
      auto it = goals_.find(g.parent);
      if (it == goals_.end()) {
        return Errorf("%s %q: its parent %s is not registered in this run", g.type, g.name,
                      g.parent);
      }
      if (it->second->type != kStackType) parent_type = it->second->qualified_type;
      waits_on.push_back(it->second);
    }
    g.qualified_type = parent_type.empty() ? g.type : parent_type + "$" + g.type;
    g.urn = std::string(resource::NewURN(opts_.stack, opts_.project, parent_type, g.type, g.name));
    if (goals_.count(g.urn)) {
      return Errorf(
          "duplicate resource URN %s: a resource of this type and name is already "
          "registered; give it a unique name",
          g.urn);
    }
    std::sort(g.dependencies.begin(), g.dependencies.end());
    g.dependencies.erase(std::unique(g.dependencies.begin(), g.dependencies.end()),
                         g.dependencies.end());
    for (const std::string& dep : g.dependencies) {
      auto it = goals_.find(dep);
      if (it == goals_.end()) {
        return Errorf("%s %q depends on %s, which is not registered in this run", g.type, g.name,
                      dep);
      }
      waits_on.push_back(it->second);
    }
    if (g.kind == Goal::Kind::kComponent || g.kind == Goal::Kind::kProvider) {
      if (g.kind == Goal::Kind::kProvider) {
        const std::string pkg(std::string_view(g.type).substr(kProvidersPrefix.size()));
        if (!Plugin(pkg))
          return Errorf("unknown provider type %s: no provider for package %q", g.type, pkg);
      }
      return Error();
    }
    const std::string pkg = PackageOf(g.type);
    if (!Plugin(pkg)) {
      return Errorf("unknown resource type %s: no provider for package %q", g.type, pkg);
    }
    if (g.provider.empty()) {
      std::shared_ptr<Goal> def = DefaultProviderLocked(pkg);
      g.provider = def->urn + "::" + std::string(UnknownValue());
      waits_on.push_back(def);
      return Error();
    }
    const std::string provider_urn = ProviderUrnOf(g.provider);
    if (provider_urn.size() == g.provider.size()) {
      return Errorf("%s %q: invalid provider reference %q (it reads <urn>::<id>)", g.type, g.name,
                    g.provider);
    }
    auto it = goals_.find(provider_urn);
    if (it == goals_.end() || it->second->kind != Goal::Kind::kProvider) {
      return Errorf("%s %q: unknown provider %s (not a provider registered in this run)", g.type,
                    g.name, g.provider);
    }
    if (it->second->type != std::string(kProvidersPrefix) + pkg) {
      return Errorf("%s %q: the provider %s is not a provider of package %q", g.type, g.name,
                    provider_urn, pkg);
    }
    waits_on.push_back(it->second);
    return Error();
  }

  std::shared_ptr<ProviderPlugin> Plugin(const std::string& pkg) {
    if (pkg.empty()) return nullptr;
    std::lock_guard lock(plugins_mu_);
    auto it = plugins_.find(pkg);
    if (it != plugins_.end()) return it->second;
    auto plugin = BuiltinPlugin(pkg, host_);
    plugins_[pkg] = plugin;
    return plugin;
  }

  // The goal of the default provider of `pkg`, configured from the stack's "<pkg>:<key>"
  // settings; declared on first use. Holds mu_.
  std::shared_ptr<Goal> DefaultProviderLocked(const std::string& pkg) {
    const std::string type = std::string(kProvidersPrefix) + pkg;
    const std::string urn =
        std::string(resource::NewURN(opts_.stack, opts_.project, "", type, "default"));
    auto it = goals_.find(urn);
    if (it != goals_.end()) return it->second;
    auto goal = std::make_shared<Goal>();
    goal->kind = Goal::Kind::kProvider;
    goal->type = type;
    goal->name = "default";
    goal->qualified_type = type;
    goal->urn = urn;
    goal->config_hint = pkg + ":";
    for (const auto& [key, value] : opts_.config) {
      if (!key.starts_with(pkg + ":")) continue;
      json v = value;
      goal->inputs[key.substr(pkg.size() + 1)] =
          opts_.secret_keys.count(key) ? MakeSecret(std::move(v)) : std::move(v);
    }
    goals_[urn] = goal;
    pool_->Post([this, goal] {
      uint64_t gen = RunStep(*goal);
      (void)gen;
      std::vector<std::function<void()>> waiters;
      {
        std::lock_guard lock(mu_);
        goal->settled = true;
        waiters.swap(goal->on_settled);
      }
      for (auto& w : waiters) w();
    });
    return goal;
  }

  // The configured provider of the provider resource `provider_urn` (of this run, or else of the
  // previous state).
  Result<std::shared_ptr<Provider>> ProviderInstance(const std::string& provider_urn) {
    std::string type;
    json inputs;
    {
      std::lock_guard lock(mu_);
      auto cached = instances_.find(provider_urn);
      if (cached != instances_.end()) return cached->second;
      auto g = goals_.find(provider_urn);
      if (g != goals_.end()) {
        if (g->second->error) return g->second->error;
        type = g->second->type;
        inputs = g->second->inputs;
      } else if (auto c = current_.find(provider_urn); c != current_.end()) {
        type = c->second.record.type;
        inputs = c->second.record.inputs;
      } else {
        return Errorf("the provider %s is not in the state", provider_urn);
      }
    }
    if (!IsProviderType(type)) return Errorf("%s is not a provider", provider_urn);
    auto plugin = Plugin(type.substr(kProvidersPrefix.size()));
    if (!plugin) return Errorf("unknown provider type %s", type);
    Result<std::shared_ptr<Provider>> made = plugin->Configure(RevealSecrets(inputs));
    if (!made.ok()) return made.error();
    std::lock_guard lock(mu_);
    instances_[provider_urn] = *made;
    return *made;
  }

  // The provider for a call or invoke of `tok`: the one referenced, or the default of the
  // token's package (declared and awaited when needed). Runs on a call thread.
  Result<std::shared_ptr<Provider>> ProviderForCall(const std::string& tok,
                                                    const std::string& reference) {
    std::shared_ptr<Goal> goal;
    {
      std::lock_guard lock(mu_);
      if (!reference.empty()) {
        auto it = goals_.find(ProviderUrnOf(reference));
        if (it == goals_.end() || it->second->kind != Goal::Kind::kProvider) {
          return Errorf("%s: unknown provider %s", tok, reference);
        }
        goal = it->second;
      } else {
        const std::string pkg = PackageOf(tok.substr(0, tok.find('/')));
        if (!Plugin(pkg)) return Errorf("%s: no provider for package %q", tok, pkg);
        goal = DefaultProviderLocked(pkg);
      }
    }
    std::mutex mu;
    std::condition_variable cv;
    bool settled = false;
    OnSettled(goal, [&] {
      std::lock_guard lock(mu);
      settled = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return settled; });
    }
    if (goal->error) return goal->error;
    return ProviderInstance(goal->urn);
  }

  // Runs a call or invoke on a thread of its own: it may register resources and wait for them.
  void RunCall(std::function<void()> fn) {
    std::lock_guard lock(calls_mu_);
    calls_.emplace_back(std::move(fn));
  }

  // ---- Steps ---------------------------------------------------------------------------------

  // Runs the step of a goal whose dependencies have settled; returns the generation of its
  // state change (0 for none).
  uint64_t RunStep(Goal& g) {
    const auto start = Clock::now();
    std::optional<ResourceRecord> old;
    {
      std::lock_guard lock(mu_);
      auto it = old_.find(g.urn);
      if (it != old_.end()) old = it->second;
      // A goal whose dependencies failed does not run.
      for (const std::string& ref : References(g)) {
        auto dep = goals_.find(ref);
        if (dep != goals_.end() && dep->second->error) {
          g.error = Errorf("%s %q: %s failed: %v", g.type, g.name, ref, dep->second->error);
          return 0;
        }
      }
    }
    ResourceRecord record;
    record.urn = g.urn;
    record.type = g.type;
    record.parent = g.parent;
    record.provider = g.provider;
    record.protect = g.protect;
    record.retain_on_delete = g.retain_on_delete;
    record.delete_before_replace = g.delete_before_replace;
    record.dependencies = g.dependencies;
    record.inputs = g.inputs;

    Event started{.kind = Event::Kind::kStepStarted, .urn = g.urn, .type = g.type, .name = g.name};
    Operation op = Operation::kSame;
    Error err;
    switch (g.kind) {
      case Goal::Kind::kComponent:
      case Goal::Kind::kRemoteComponent:
        err = ComponentStep(g, old, record, op, started);
        break;
      case Goal::Kind::kProvider:
        err = ProviderStep(g, old, record, op, started);
        break;
      case Goal::Kind::kCustom:
        err = CustomStep(g, old, record, op, started);
        break;
      case Goal::Kind::kRead:
        err = ReadStep(g, record, op, started);
        break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (err) {
      g.error = err;
      std::lock_guard lock(mu_);
      if (!first_step_error_) first_step_error_ = err;
      Emit({.kind = Event::Kind::kStepFailed,
            .urn = g.urn,
            .type = g.type,
            .name = g.name,
            .op = op,
            .message = err.Message(),
            .elapsed_seconds = elapsed});
      return 0;
    }
    g.id = record.id;
    g.outputs = record.outputs;
    std::lock_guard lock(mu_);
    if (g.kind == Goal::Kind::kProvider) instances_.erase(g.urn);
    Count(op);
    Emit({.kind = Event::Kind::kStepFinished,
          .urn = g.urn,
          .type = g.type,
          .name = g.name,
          .op = op,
          .elapsed_seconds = elapsed,
          .outputs = MaskSecrets(record.outputs)});
    return PutLocked(std::move(record));
  }

  std::vector<std::string> References(const Goal& g) const {
    std::vector<std::string> refs = g.dependencies;
    if (!g.parent.empty()) refs.push_back(g.parent);
    if (!g.provider.empty()) refs.push_back(ProviderUrnOf(g.provider));
    return refs;
  }

  void Count(Operation op) {  // holds mu_
    switch (op) {
      case Operation::kSame:
        ++summary_.same;
        break;
      case Operation::kCreate:
        ++summary_.created;
        break;
      case Operation::kUpdate:
      case Operation::kRefresh:
        ++summary_.updated;
        break;
      case Operation::kReplace:
        ++summary_.replaced;
        break;
      case Operation::kDelete:
        ++summary_.deleted;
        break;
      case Operation::kRead:
        ++summary_.read;
        break;
    }
  }

  void StartStep(Event& e, Operation op) {
    e.op = op;
    Emit(e);
  }

  Error ComponentStep(Goal& g, const std::optional<ResourceRecord>& old, ResourceRecord& record,
                      Operation& op, Event& started) {
    record.custom = false;
    if (g.kind == Goal::Kind::kRemoteComponent) {
      Result<std::shared_ptr<Provider>> provider = ProviderInstance(ProviderUrnOf(g.provider));
      if (!provider.ok()) return provider.error();
      Result<json> outputs = (*provider)->Construct(g.type, g.name, g.inputs, *this);
      if (!outputs.ok()) return Errorf("constructing %s %q: %w", g.type, g.name, outputs.error());
      record.outputs = *std::move(outputs);
    } else if (old) {
      record.outputs = old->outputs;  // kept until the program registers new ones
    }
    if (!old) {
      op = Operation::kCreate;
    } else if (old->inputs != record.inputs || old->type != record.type) {
      op = Operation::kUpdate;
      started.diff = DiffInputs(old->inputs, record.inputs, {});
    }
    StartStep(started, op);
    return Error();
  }

  Error ProviderStep(Goal& g, const std::optional<ResourceRecord>& old, ResourceRecord& record,
                     Operation& op, Event& started) {
    record.custom = true;
    auto plugin = Plugin(g.type.substr(kProvidersPrefix.size()));
    Result<CheckResult> checked = plugin->CheckConfig(RevealSecrets(g.inputs), g.config_hint);
    if (!checked.ok()) return checked.error();
    if (!checked->failures.empty()) {
      std::string reasons;
      for (const CheckFailure& f : checked->failures)
        reasons += (reasons.empty() ? "" : "; ") + f.reason;
      StartStep(started, old ? Operation::kSame : Operation::kCreate);
      op = old ? Operation::kSame : Operation::kCreate;
      return Errorf("configuring the provider %s: %s", g.urn, reasons);
    }
    record.inputs = SealOutputs(checked->inputs, SecretKeys(g.inputs));
    record.outputs = record.inputs;
    if (!old || old->id.empty()) {
      op = Operation::kCreate;
      record.id = NewProviderId();
    } else {
      record.id = old->id;
      if (old->inputs != record.inputs) {
        op = Operation::kUpdate;
        started.diff = DiffInputs(old->inputs, record.inputs, {});
      }
    }
    StartStep(started, op);
    return Error();
  }

  Error CustomStep(Goal& g, const std::optional<ResourceRecord>& old, ResourceRecord& record,
                   Operation& op, Event& started) {
    record.custom = true;
    const std::string provider_urn = ProviderUrnOf(g.provider);
    std::string provider_id;
    {
      std::lock_guard lock(mu_);
      auto it = goals_.find(provider_urn);
      if (it != goals_.end()) provider_id = it->second->id;
    }
    const std::string sent_id = g.provider.substr(provider_urn.size() + 2);
    if (sent_id != UnknownValue() && sent_id != provider_id) {
      return Errorf("%s %q: the provider reference %s does not match the provider's ID %q", g.type,
                    g.name, g.provider, provider_id);
    }
    record.provider = provider_urn + "::" + provider_id;
    Result<std::shared_ptr<Provider>> provider = ProviderInstance(provider_urn);
    if (!provider.ok()) return provider.error();

    json news = g.inputs;
    if (old) {
      for (const std::string& key : g.ignore_changes) {
        if (old->inputs.contains(key)) {
          news[key] = old->inputs[key];
        } else {
          news.erase(key);
        }
      }
    }
    std::set<std::string> secret_keys = SecretKeys(news);
    for (const std::string& k : g.secret_outputs) secret_keys.insert(k);
    const json olds = old ? RevealSecrets(old->inputs) : json();
    Result<CheckResult> checked = (*provider)->Check(g.type, g.name, olds, RevealSecrets(news));
    if (!checked.ok()) return Errorf("%s %q: %w", g.type, g.name, checked.error());
    if (!checked->failures.empty()) {
      std::string reasons;
      for (const CheckFailure& f : checked->failures) {
        reasons += Sprintf("%s%s: %s", reasons.empty() ? "" : "; ", f.property, f.reason);
      }
      return Errorf("%s %q: invalid inputs: %s", g.type, g.name, reasons);
    }
    const json& inputs = checked->inputs;
    record.inputs = SealOutputs(inputs, SecretKeys(news));

    if (!old || old->id.empty()) {
      op = Operation::kCreate;
      StartStep(started, op);
      Result<CreateResult> made = (*provider)->Create(g.type, inputs, preview_);
      if (!made.ok()) return Errorf("creating %s %q: %w", g.type, g.name, made.error());
      record.id = made->id;
      record.outputs = SealOutputs(made->outputs, secret_keys);
      return Error();
    }
    Result<DiffResult> diff =
        (*provider)->Diff(g.type, old->id, olds, RevealSecrets(old->outputs), inputs);
    if (!diff.ok()) return Errorf("diffing %s %q: %w", g.type, g.name, diff.error());
    std::set<std::string> replace_keys = diff->replace_keys;
    for (const std::string& key : g.replace_on_changes) {
      if (diff->changed_keys.count(key)) replace_keys.insert(key);
    }
    if (diff->change == DiffResult::Change::kNone && replace_keys.empty()) {
      op = Operation::kSame;
      StartStep(started, op);
      record.id = old->id;
      record.outputs = old->outputs;
      return Error();
    }
    started.diff = DiffInputs(old->inputs, record.inputs, replace_keys);
    if (replace_keys.empty()) {
      op = Operation::kUpdate;
      StartStep(started, op);
      Result<json> outputs =
          (*provider)->Update(g.type, old->id, RevealSecrets(old->outputs), inputs, preview_);
      if (!outputs.ok()) return Errorf("updating %s %q: %w", g.type, g.name, outputs.error());
      record.id = old->id;
      record.outputs = SealOutputs(*std::move(outputs), secret_keys);
      return Error();
    }
    op = Operation::kReplace;
    StartStep(started, op);
    if (old->protect) {
      return Errorf(
          "%s %q must be replaced, but it is protected; remove its protect option "
          "first",
          g.type, g.name);
    }
    Result<std::shared_ptr<Provider>> old_provider =
        old->provider.empty() ? provider : ProviderInstance(ProviderUrnOf(old->provider));
    if (!old_provider.ok()) return old_provider.error();
    if (preview_) {
      Result<CreateResult> made = (*provider)->Create(g.type, inputs, true);
      if (!made.ok()) return Errorf("replacing %s %q: %w", g.type, g.name, made.error());
      record.outputs = SealOutputs(made->outputs, secret_keys);
      return Error();
    }
    if (g.delete_before_replace) {
      if (Error err = (*old_provider)->Delete(g.type, old->id, RevealSecrets(old->outputs))) {
        return Errorf("replacing %s %q: %w", g.type, g.name, err);
      }
    }
    Result<CreateResult> made = (*provider)->Create(g.type, inputs, false);
    if (!made.ok()) return Errorf("replacing %s %q: %w", g.type, g.name, made.error());
    record.id = made->id;
    record.outputs = SealOutputs(made->outputs, secret_keys);
    if (!g.delete_before_replace && !old->retain_on_delete) {
      if (Error err = (*old_provider)->Delete(g.type, old->id, RevealSecrets(old->outputs))) {
        // The new resource exists: keep it in the state, and report the old one left behind.
        Emit({.kind = Event::Kind::kDiagnostic,
              .urn = g.urn,
              .type = g.type,
              .name = g.name,
              .severity = "warning",
              .message =
                  Sprintf("the replaced resource %q could not be deleted: %v", old->id, err)});
      }
    }
    return Error();
  }

  Error ReadStep(Goal& g, ResourceRecord& record, Operation& op, Event& started) {
    record.custom = true;
    record.external = true;
    op = Operation::kRead;
    StartStep(started, op);
    const std::string provider_urn = ProviderUrnOf(g.provider);
    Result<std::shared_ptr<Provider>> provider = ProviderInstance(provider_urn);
    if (!provider.ok()) return provider.error();
    {
      std::lock_guard lock(mu_);
      auto it = goals_.find(provider_urn);
      record.provider = provider_urn + "::" + (it != goals_.end() ? it->second->id : "");
    }
    Result<ReadResult> read =
        (*provider)->Read(g.type, g.read_id, RevealSecrets(g.inputs), json::object());
    if (!read.ok()) return Errorf("reading %s %q: %w", g.type, g.name, read.error());
    if (read->id.empty()) {
      return Errorf("reading %s %q: no resource with ID %q exists", g.type, g.name, g.read_id);
    }
    record.id = read->id;
    record.outputs = SealOutputs(read->outputs, g.secret_outputs);
    return Error();
  }

  // ---- The program ---------------------------------------------------------------------------

  Result<int> RunProgram() {
    Result<std::unique_ptr<EngineServer>> server = EngineServer::Start(*this);
    if (!server.ok()) return server.error();
    json config = json::object();
    for (const auto& [k, v] : opts_.config) config[k] = v;
    json secret_keys = json::array();
    for (const std::string& k : opts_.secret_keys) secret_keys.push_back(k);
    ProgramLaunch launch;
    launch.program = opts_.program;
    launch.working_dir = opts_.project_dir;
    launch.env = {{"KESTRO_PROJECT", opts_.project},
                  {"KESTRO_STACK", opts_.stack},
                  {"KESTRO_CONFIG", config.dump()},
                  {"KESTRO_CONFIG_SECRET_KEYS", secret_keys.dump()},
                  {"KESTRO_PARALLEL", std::to_string(std::max(1, opts_.parallel))},
                  {"KESTRO_DRY_RUN", preview_ ? "true" : "false"},
                  {"KESTRO_MONITOR", (*server)->address()},
                  {"KESTRO_ENGINE", (*server)->address()},
                  {"KESTRO_ORGANIZATION", opts_.organization}};
    Result<std::unique_ptr<RunningProgram>> program =
        RunningProgram::Start(launch, [this](std::string_view stream, std::string line) {
          Emit({.kind = Event::Kind::kProgramOutput,
                .stream = std::string(stream),
                .message = std::move(line)});
        });
    if (!program.ok()) return program.error();
    const ProgramExit exit = (*program)->Wait();
    // Steps and calls the program started still finish, and their answers are sent, before the
    // services stop.
    {
      std::unique_lock lock(calls_mu_);
      for (size_t i = 0; i < calls_.size(); ++i) {
        std::thread t = std::move(calls_[i]);
        lock.unlock();
        t.join();
        lock.lock();
      }
      calls_.clear();
    }
    pool_->Drain();
    if (writer_) (void)writer_->Flush();
    (*server)->Shutdown();
    if (exit.signal != 0) {
      program_error_ = Errorf("the program was killed by signal %d", exit.signal);
    } else if (exit.status != 0) {
      program_error_ = Errorf("the program exited with status %d", exit.status);
    }
    return exit.status;
  }

  Error FirstStepError() {
    std::lock_guard lock(mu_);
    return first_step_error_;
  }

  // ---- Deletes and refresh -------------------------------------------------------------------

  Error DeleteUnclaimed() {
    std::vector<std::string> doomed;
    {
      std::lock_guard lock(mu_);
      for (const std::string& urn : old_order_) {
        if (!goals_.count(urn)) doomed.push_back(urn);
      }
    }
    return DeleteInOrder(doomed);
  }

  Error DeleteAll() { return DeleteInOrder(old_order_); }

  // Deletes `doomed` so that nothing is deleted before what refers to it.
  Error DeleteInOrder(const std::vector<std::string>& doomed) {
    if (doomed.empty()) return Error();
    std::unordered_set<std::string> set(doomed.begin(), doomed.end());
    // For each doomed resource, how many doomed resources refer to it, and whom it refers to.
    std::unordered_map<std::string, int> referrers;
    std::unordered_map<std::string, std::vector<std::string>> refers_to;
    for (const std::string& urn : doomed) {
      const ResourceRecord& r = old_.at(urn);
      std::vector<std::string> refs = r.References();
      std::sort(refs.begin(), refs.end());
      refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
      for (const std::string& ref : refs) {
        if (ref != urn && set.count(ref)) {
          ++referrers[ref];
          refers_to[urn].push_back(ref);
        }
      }
    }
    std::mutex mu;
    std::condition_variable cv;
    size_t finished = 0;
    Error first;
    std::unordered_set<std::string> failed;
    std::function<void(const std::string&)> schedule;
    auto finish = [&](const std::string& urn, const Error& err) {
      std::vector<std::string> ready;
      {
        std::lock_guard lock(mu);
        if (err) {
          failed.insert(urn);
          if (!first) first = err;
        }
        for (const std::string& ref : refers_to[urn]) {
          if (err) failed.insert(ref);
          if (--referrers[ref] == 0) ready.push_back(ref);
        }
      }
      for (const std::string& r : ready) schedule(r);
      std::lock_guard lock(mu);
      ++finished;
      cv.notify_all();
    };
    schedule = [&](const std::string& urn) {
      pool_->Post([&, urn] {
        bool skip;
        {
          std::lock_guard lock(mu);
          skip = failed.count(urn) > 0;
        }
        if (skip) {
          finish(urn, Error());
          return;
        }
        finish(urn, DeleteStep(old_.at(urn)));
      });
    };
    std::vector<std::string> roots;
    for (const std::string& urn : doomed) {
      if (referrers[urn] == 0) roots.push_back(urn);
    }
    for (const std::string& urn : roots) schedule(urn);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return finished == doomed.size(); });
    return first;
  }

  Error DeleteStep(const ResourceRecord& r) {
    const auto start = Clock::now();
    Event started{
        .kind = Event::Kind::kStepStarted, .urn = r.urn, .type = r.type, .name = NameOfUrn(r.urn)};
    StartStep(started, Operation::kDelete);
    Error err;
    if (r.protect) {
      err = Errorf("cannot delete %s %q: it is protected; remove its protect option first", r.type,
                   NameOfUrn(r.urn));
    } else if (r.custom && !r.external && !r.retain_on_delete && !IsProviderType(r.type) &&
               !r.id.empty() && !preview_) {
      Result<std::shared_ptr<Provider>> provider = ProviderInstance(ProviderUrnOf(r.provider));
      err = provider.ok() ? (*provider)->Delete(r.type, r.id, RevealSecrets(r.outputs))
                          : provider.error();
      if (err) err = Errorf("deleting %s %q: %w", r.type, NameOfUrn(r.urn), err);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(mu_);
    if (err) {
      if (!first_step_error_) first_step_error_ = err;
      Emit({.kind = Event::Kind::kStepFailed,
            .urn = r.urn,
            .type = r.type,
            .name = NameOfUrn(r.urn),
            .op = Operation::kDelete,
            .message = err.Message(),
            .elapsed_seconds = elapsed});
      return err;
    }
    Count(Operation::kDelete);
    Emit({.kind = Event::Kind::kStepFinished,
          .urn = r.urn,
          .type = r.type,
          .name = NameOfUrn(r.urn),
          .op = Operation::kDelete,
          .elapsed_seconds = elapsed});
    RemoveLocked(r.urn);
    return Error();
  }

  Error RefreshAll() {
    std::mutex mu;
    std::condition_variable cv;
    size_t finished = 0;
    Error first;
    for (const std::string& urn : old_order_) {
      pool_->Post([&, urn] {
        Error err = RefreshStep(old_.at(urn));
        std::lock_guard lock(mu);
        if (err && !first) first = err;
        ++finished;
        cv.notify_all();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return finished == old_order_.size(); });
    return first;
  }

  Error RefreshStep(const ResourceRecord& r) {
    if (!r.custom || IsProviderType(r.type) || r.id.empty()) {
      std::lock_guard lock(mu_);
      Count(Operation::kSame);
      return Error();
    }
    const auto start = Clock::now();
    Event started{
        .kind = Event::Kind::kStepStarted, .urn = r.urn, .type = r.type, .name = NameOfUrn(r.urn)};
    StartStep(started, Operation::kRefresh);
    Result<std::shared_ptr<Provider>> provider = ProviderInstance(ProviderUrnOf(r.provider));
    Result<ReadResult> read =
        provider.ok()
            ? (*provider)->Read(r.type, r.id, RevealSecrets(r.inputs), RevealSecrets(r.outputs))
            : Result<ReadResult>(provider.error());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(mu_);
    if (!read.ok()) {
      Error err = Errorf("refreshing %s %q: %w", r.type, NameOfUrn(r.urn), read.error());
      if (!first_step_error_) first_step_error_ = err;
      Emit({.kind = Event::Kind::kStepFailed,
            .urn = r.urn,
            .type = r.type,
            .name = NameOfUrn(r.urn),
            .op = Operation::kRefresh,
            .message = err.Message(),
            .elapsed_seconds = elapsed});
      return err;
    }
    Operation op = Operation::kSame;
    if (read->id.empty()) {
      op = Operation::kDelete;
      RemoveLocked(r.urn);
    } else {
      ResourceRecord record = r;
      record.outputs = SealOutputs(read->outputs, SecretKeys(r.outputs));
      if (!SameRecord(record, r)) op = Operation::kRefresh;
      PutLocked(std::move(record));
    }
    Count(op);
    Emit({.kind = Event::Kind::kStepFinished,
          .urn = r.urn,
          .type = r.type,
          .name = NameOfUrn(r.urn),
          .op = op,
          .elapsed_seconds = elapsed});
    return Error();
  }

  const DeploymentOptions& opts_;
  EventSink& sink_;
  const bool preview_;
  ProviderHost host_;
  std::unique_ptr<StateStorage> storage_;
  std::unique_ptr<StackLock> lock_;

  std::mutex sink_mu_;  // serialises the sink's calls; taken after mu_ when both are held

  std::mutex plugins_mu_;
  std::map<std::string, std::shared_ptr<ProviderPlugin>> plugins_;

  // The previous state (read-only after LoadState).
  std::unordered_map<std::string, ResourceRecord> old_;
  std::vector<std::string> old_order_;

  std::mutex mu_;  // guards what follows
  std::unordered_map<std::string, Entry> current_;
  std::map<uint64_t, std::string> by_seq_;
  uint64_t next_seq_ = 1;
  std::unordered_map<std::string, std::shared_ptr<Goal>> goals_;
  std::unordered_map<std::string, std::shared_ptr<Provider>> instances_;
  Summary summary_;
  Error first_step_error_;
  Error state_error_;
  Error program_error_;

  std::mutex calls_mu_;
  std::vector<std::thread> calls_;

  std::unique_ptr<StateWriter> writer_;
  std::unique_ptr<StepPool> pool_;
};

}  // namespace

Result<DeploymentResult> RunDeployment(const DeploymentOptions& options, EventSink& sink) {
  Deployment deployment(options, sink);
  return deployment.Run();
}

}  // namespace kestro::engine
