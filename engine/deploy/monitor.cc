/*
 * Turns resource requests into goals, runs each goal's step once everything it waits on has
 * settled, and answers through a callback. A registration or read fills a Goal; Declare has
 * ValidateLocked give it a URN and a list of goals to wait for, stores it in goals_, and posts
 * RunStep to pool_ when the last of them settles. The goal maps, the settled flags and the waiter
 * lists are shared under mu_, while plugins_ has its own lock. Parents, dependencies and explicit
 * providers must be registered before the resource that names them. Provider calls go through
 * RunCall instead and block until their provider has settled.
 */
#include <random>

#include "common/resource/urn.h"
#include "engine/deploy/deployment_internal.h"

// Events are built with designated initializers naming only the fields they use; the others keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestro::engine::deploy_internal {

// The package of a type token of exactly three ":"-separated parts; empty otherwise.
std::string PackageOf(std::string_view type) {
  // "a:b:c" gives "a", while "a:b" and "a:b:c:d" give "". The parts themselves may be empty here,
  // so "a::" still gives "a"; IsValidTypeToken is the stricter check.
  size_t a = type.find(':');
  if (a == std::string_view::npos) return "";
  size_t b = type.find(':', a + 1);
  if (b == std::string_view::npos || type.find(':', b + 1) != std::string_view::npos) return "";
  return std::string(type.substr(0, a));
}

// Wants exactly three parts, none of them empty: "a::c" fails on b == a + 1, and "a:b:" fails
// because b + 1 reaches the end of the string.
bool IsValidTypeToken(std::string_view type) {
  size_t a = type.find(':');
  if (a == 0 || a == std::string_view::npos) return false;
  size_t b = type.find(':', a + 1);
  if (b == std::string_view::npos || b == a + 1 || b + 1 >= type.size()) return false;
  if (type.find(':', b + 1) != std::string_view::npos) return false;
  // '$' is refused because ValidateLocked joins parent and child types with it. Where char is
  // signed, bytes from 0x80 up would compare below ' ' without the cast and be refused as well.
  for (char c : type) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '$') return false;
  }
  return true;
}

// Cutting at the last "::" gives the full name only because ValidateLocked refuses names that
// contain "::". A string without the separator comes back whole.
std::string NameOfUrn(const std::string& urn) {
  size_t at = urn.rfind("::");
  return at == std::string::npos ? urn : urn.substr(at + 2);
}

std::string TypeOfUrn(const std::string& urn) {
  resource::URN u(urn);
  if (!u.IsValid()) return "";
  return std::string(u.Type().String());
}

// Draws 32 random hex digits and puts a dash before digits 8, 12, 16 and 20, counted from zero,
// which gives groups of 8-4-4-4-12 and 36 characters in total. Each thread seeds its own generator
// on first use, so callers need no lock.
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

// A value outside the three named cases, an unrecognised one included, reads as "error", so it is
// not shown as milder than it may be.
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

// Only the fields listed here count. A field added to ResourceRecord has to be added here too, or
// a change in that field alone will pass as the same record.
bool SameRecord(const ResourceRecord& a, const ResourceRecord& b) {
  return a.urn == b.urn && a.type == b.type && a.custom == b.custom && a.id == b.id &&
         a.parent == b.parent && a.provider == b.provider && a.protect == b.protect &&
         a.external == b.external && a.retain_on_delete == b.retain_on_delete &&
         a.delete_before_replace == b.delete_before_replace && a.dependencies == b.dependencies &&
         a.inputs == b.inputs && a.outputs == b.outputs;
}

// Walks the new inputs for added and changed keys, then the old ones for removed keys. With olds
// {a:1, b:2} and news {b:3, c:4}, b is changed, c is added and a is removed. Values are compared
// revealed, so one that merely became secret is no change, but they enter the diff masked because
// it may be displayed.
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

// Revealing before wrapping keeps a value that already holds a secret from being wrapped twice.
// Keys that the outputs lack are skipped, not created.
json SealOutputs(json outputs, const std::set<std::string>& secret_keys) {
  for (const std::string& key : secret_keys) {
    auto it = outputs.find(key);
    if (it != outputs.end()) *it = MakeSecret(RevealSecrets(*it));
  }
  return outputs;
}

// Lists the URNs the resource may have had before: the ones given literally first, then one built
// for each alias. A spec overrides only the parts it sets, so a spec with just a name yields the
// URN of this request under that other name.
std::vector<std::string> AliasUrns(const kestrorpc::RegisterResourceRequest& req,
                                   const std::string& stack, const std::string& project) {
  std::vector<std::string> urns(req.aliasurns().begin(), req.aliasurns().end());
  for (const kestrorpc::Alias& alias : req.aliases()) {
    if (alias.has_urn() || alias.alias_case() == kestrorpc::Alias::kUrn) {
      urns.push_back(alias.urn());
      continue;
    }
    const kestrorpc::Alias::Spec& spec = alias.spec();
    // The request's own parent is the default. A parent URN in the spec replaces it, and noparent
    // clears it only when set to true.
    std::string parent = req.parent();
    if (spec.parent_case() == kestrorpc::Alias::Spec::kParentUrn) parent = spec.parenturn();
    if (spec.parent_case() == kestrorpc::Alias::Spec::kNoParent && spec.noparent()) parent.clear();
    std::string parent_type;
    // A parent that is empty, unparsable or the stack itself adds no type prefix. ValidateLocked
    // leaves the stack out in the same way, so alias URNs line up with the URNs it builds.
    if (resource::URN p(parent);
        !parent.empty() && p.IsValid() && p.Type().String() != kStackType) {
      parent_type = std::string(p.QualifiedType().String());
    }
    urns.push_back(
        std::string(resource::NewURN(spec.stack().empty() ? stack : spec.stack(),
                                     spec.project().empty() ? project : spec.project(), parent_type,
                                     spec.type().empty() ? req.type() : spec.type(),
                                     spec.name().empty() ? req.name() : spec.name())));
  }
  return urns;
}

// Works on top-level keys only: a property whose value contains a secret is reported by its own
// key, not by the path of the secret inside it.
std::set<std::string> SecretKeys(const json& props) {
  std::set<std::string> keys;
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (ContainsSecrets(it.value())) keys.insert(it.key());
  }
  return keys;
}

// Copies the request into a Goal and hands it to Declare; the response is filled in the callback,
// after the step has run. Both resp and the objects behind done must therefore stay alive until
// done is called.
void Deployment::RegisterResource(const kestrorpc::RegisterResourceRequest& req,
                                  kestrorpc::RegisterResourceResponse* resp, Done done) {
  auto goal = std::make_shared<Goal>();
  goal->type = req.type();
  goal->name = req.name();
  goal->parent = req.parent();
  goal->inputs = LowerOutputValues(StructToJson(req.object()));
  goal->dependencies.assign(req.dependencies().begin(), req.dependencies().end());
  // Dependencies of single properties count as dependencies of the whole resource, so they are
  // waited for too. Repeats are dropped later, in ValidateLocked.
  for (const auto& [key, deps] : req.propertydependencies()) {
    goal->dependencies.insert(goal->dependencies.end(), deps.urns().begin(), deps.urns().end());
  }
  // Being listed as a dependency also means that the resource named here must already be
  // registered in this run.
  if (!req.deletedwith().empty()) {
    goal->deleted_with = req.deletedwith();
    goal->dependencies.push_back(req.deletedwith());
  }
  goal->secret_outputs.insert(req.additionalsecretoutputs().begin(),
                              req.additionalsecretoutputs().end());
  goal->ignore_changes.assign(req.ignorechanges().begin(), req.ignorechanges().end());
  goal->replace_on_changes.assign(req.replaceonchanges().begin(), req.replaceonchanges().end());
  goal->protect = req.protect();
  goal->delete_before_replace = req.deletebeforereplace();
  goal->retain_on_delete = req.retainondelete();
  goal->alias_urns = AliasUrns(req, opts_.stack, opts_.project);
  goal->provider = req.provider();
  // The order of these tests matters: a provider type is treated as a provider whatever the custom
  // and remote flags say, and custom wins over remote.
  if (IsProviderType(req.type())) {
    goal->kind = Goal::Kind::kProvider;
    goal->config_hint = opts_.project + ":";
  } else if (req.custom()) {
    goal->kind = Goal::Kind::kCustom;
  } else if (req.remote()) {
    goal->kind = Goal::Kind::kRemoteComponent;
    // For a remote component, an entry for its package in the providers map takes precedence over
    // the single provider field.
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
  // The callback may run after this method has returned, so it gets its own copy of the map
  // instead of a reference into req.
  std::map<std::string, std::vector<std::string>> prop_deps;
  for (const auto& [key, deps] : req.propertydependencies()) {
    prop_deps[key].assign(deps.urns().begin(), deps.urns().end());
  }
  Declare(goal, [this, goal, resp, prop_deps = std::move(prop_deps), secrets = req.acceptsecrets(),
                 done = std::move(done)](const Error& err) {
    if (err) {
      done(grpc::Status(grpc::StatusCode::UNKNOWN, err.Message()));
      return;
    }
    // A client that does not take secret objects gets their plain values.
    const json outputs = secrets ? OutputsOf(*goal) : RevealSecrets(OutputsOf(*goal));
    resp->set_urn(goal->urn);
    resp->set_id(goal->id);
    JsonToStruct(outputs, resp->mutable_object());
    // Dependencies are returned only for properties that appear in the outputs; an input that was
    // not echoed back has no entry.
    for (const auto& [key, urns] : prop_deps) {
      if (!outputs.contains(key)) continue;
      auto& entry = (*resp->mutable_propertydependencies())[key];
      for (const std::string& u : urns) entry.add_urns(u);
    }
    done(grpc::Status::OK);
  });
}

// Takes the same path as a registration, with kind kRead and the id to look up. ValidateLocked
// still resolves a provider for it, and the URN it produces shares goals_ with registered
// resources, so a read and a registration of the same type, name and parent type collide.
void Deployment::ReadResource(const kestrorpc::ReadResourceRequest& req,
                              kestrorpc::ReadResourceResponse* resp, Done done) {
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
  Declare(goal, [this, goal, resp, done = std::move(done)](const Error& err) {
    if (err) {
      done(grpc::Status(grpc::StatusCode::UNKNOWN, err.Message()));
      return;
    }
    resp->set_urn(goal->urn);
    JsonToStruct(OutputsOf(*goal), resp->mutable_properties());
    done(grpc::Status::OK);
  });
}

// Answers kGetResource from the engine's own records and passes other tokens to a provider. For
// kGetResource, a goal of this run takes precedence over the entry in current_, since its outputs
// are the newer ones.
void Deployment::Invoke(const kestrorpc::ResourceInvokeRequest& req,
                        kestrorpc::InvokeResponse* resp, Done done) {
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
      // The goal may still be running, so the answer waits for it to settle. By then either its
      // error or its final id and outputs are set.
      OnSettled(goal, [this, goal, resp, done = std::move(done)] {
        if (goal->error) {
          done(grpc::Status(grpc::StatusCode::UNKNOWN, goal->error.Message()));
          return;
        }
        json ret = {{"urn", goal->urn}, {"id", goal->id}, {"state", OutputsOf(*goal)}};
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
    // An unknown URN is reported as a failure of the "urn" property with an OK status, so the
    // caller can tell a bad argument from a failed call.
    auto* failure = resp->add_failures();
    failure->set_property("urn");
    failure->set_reason(Sprintf("unknown resource %s", urn));
    done(grpc::Status::OK);
    return;
  }
  const std::string tok = req.tok(), provider_ref = req.provider();
  // Runs through RunCall because ProviderForCall can block. The token, provider reference and
  // arguments are copied, since req need not outlive this method.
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

// Differs from Invoke in three ways: the arguments keep their secret markers, the provider
// receives *this so that it can call back into the deployment, and the result carries dependencies
// for each returned property.
void Deployment::Call(const kestrorpc::CallRequest& req, kestrorpc::CallResponse* resp, Done done) {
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

// Replaces the outputs of a registered resource as a whole, without merging them into the old
// ones. It waits for the goal to settle first, so that the outputs from its step cannot overwrite
// these.
void Deployment::RegisterResourceOutputs(const kestrorpc::RegisterResourceOutputsRequest& req,
                                         Done done) {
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
    // The registration has already reported this error to its caller, so the outputs are dropped
    // and the request itself succeeds.
    if (goal->error) {
      done(grpc::Status::OK);
      return;
    }
    // Stays 0 when the resource has no record in current_, as then only the goal in memory
    // changes. Otherwise it names the write that AfterDurable waits for before the client is
    // answered.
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

// Type and name are derived from the URN only when there is one; a message without a URN belongs
// to no resource.
void Deployment::Log(const kestrorpc::LogRequest& req) {
  Event e{.kind = Event::Kind::kDiagnostic, .urn = req.urn()};
  if (!req.urn().empty()) {
    e.type = TypeOfUrn(req.urn());
    e.name = NameOfUrn(req.urn());
  }
  e.severity = SeverityName(req.severity());
  e.message = req.message();
  Emit(std::move(e));
}

// Blocking form of registration, for callers that need the URN, id and outputs as a return value.
// It must not be called with mu_ held, because it takes that lock and then waits for other steps
// to finish.
Result<ResourceMonitorHost::Registered> Deployment::Register(const Registration& r) {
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
    // The goal found here replaces the one just built, so the inputs of the second registration
    // are ignored. With no known parent the search is skipped and Declare decides.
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
  // Notifying while mu is held matters: the waiter cannot wake, return and destroy cv, which lives
  // on its stack, until this lambda has finished with it.
  auto finish = [&](const Error& err) {
    std::lock_guard lock(mu);
    error = err;
    finished = true;
    cv.notify_all();
  };
  // A fresh goal has no URN until ValidateLocked sets one, so a non-empty URN marks a goal that
  // was already registered.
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

// Returns a copy taken under the lock. Only resources of this run are known here; one that exists
// just in current_ gives an error.
Result<json> Deployment::InputsOf(const std::string& urn) {
  std::lock_guard lock(mu_);
  auto it = goals_.find(urn);
  if (it == goals_.end()) return Errorf("%s is not registered in this run", urn);
  return it->second->inputs;
}

// Has to build the same URN as ValidateLocked, or Register would miss a child that is already
// registered and then fail on it as a duplicate.
std::string Deployment::MakeUrn(const Goal& parent, const std::string& type,
                                const std::string& name) const {
  const std::string parent_type = parent.type == kStackType ? "" : parent.qualified_type;
  return std::string(resource::NewURN(opts_.stack, opts_.project, parent_type, type, name));
}

// Validates the goal, then runs its step once all goals in waits_on have settled. A validation
// error is reported at once, while mu_ is held, so the error path of done must not take mu_.
void Deployment::Declare(const std::shared_ptr<Goal>& goal,
                         std::function<void(const Error&)> done) {
  std::vector<std::shared_ptr<Goal>> waits_on;
  {
    std::lock_guard lock(mu_);
    if (Error err = ValidateLocked(*goal, waits_on)) {
      done(err);
      return;
    }
    // Storing the goal before it runs lets later requests name it as parent or dependency while it
    // is still in progress. A goal that fails validation is not stored.
    goals_[goal->urn] = goal;
  }
  // The extra 1 belongs to Declare itself and is released by the start() call at the end. With two
  // dependencies the count begins at 3, so even if both have settled already, the step is not
  // posted before both are hooked up. A goal listed twice is counted twice and also signals twice.
  auto pending = std::make_shared<std::atomic<int>>(static_cast<int>(waits_on.size()) + 1);
  auto start = [this, goal, pending, done = std::move(done)]() mutable {
    if (pending->fetch_sub(1) != 1) return;
    pool_->Post([this, goal, done = std::move(done)] {
      uint64_t gen = RunStep(*goal);
      std::vector<std::function<void()>> waiters;
      {
        // Setting the flag and taking the list under one lock means that OnSettled either sees
        // settled or gets its callback into this list; none is lost. The waiters run after the
        // lock is released because they may take mu_ themselves.
        std::lock_guard lock(mu_);
        goal->settled = true;
        waiters.swap(goal->on_settled);
      }
      for (auto& w : waiters) w();
      // Dependents have been released by now, without waiting for the write. Only the caller's
      // answer waits for it, and an error of the step takes precedence over one from the write.
      AfterDurable(gen, [goal, done](const Error& err) { done(goal->error ? goal->error : err); });
    });
  };
  for (const auto& dep : waits_on) OnSettled(dep, start);
  start();
}

json Deployment::OutputsOf(const Goal& goal) {
  std::lock_guard lock(mu_);
  return goal.outputs;
}

// Runs fn at once on the calling thread if the goal has settled, otherwise later on the thread
// that settles it. A failed goal settles too, so fn has to look at goal->error itself.
void Deployment::OnSettled(const std::shared_ptr<Goal>& goal, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!goal->settled) {
      goal->on_settled.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

// Needs mu_ held. Besides checking, it fills in the goal's qualified type, URN, provider reference
// and deduplicated dependencies. Everything put in waits_on is already in goals_ while g is not,
// so goals cannot wait on each other in a circle.
Error Deployment::ValidateLocked(Goal& g, std::vector<std::shared_ptr<Goal>>& waits_on) {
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
      return Errorf("%s %q: its parent %s is not registered in this run", g.type, g.name, g.parent);
    }
    if (it->second->type != kStackType) parent_type = it->second->qualified_type;
    waits_on.push_back(it->second);
  }
  // A child of type d:e:F under a parent whose qualified type is a:b:C becomes a:b:C$d:e:F. A
  // top-level resource, or one directly under the stack, keeps its plain type.
  g.qualified_type = parent_type.empty() ? g.type : parent_type + "$" + g.type;
  g.urn = std::string(resource::NewURN(opts_.stack, opts_.project, parent_type, g.type, g.name));
  if (goals_.count(g.urn)) {
    return Errorf(
        "duplicate resource URN %s: a resource of this type and name is already "
        "registered; give it a unique name",
        g.urn);
  }
  // Sorting puts equal URNs side by side, which std::unique needs to remove them.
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
  // Local components and providers are not managed through a provider, so nothing is resolved for
  // them. A provider type still needs a plugin for its package.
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
  // Without an explicit provider the package's default one is used, and created if this is its
  // first use. Its step may not have run yet, so the unknown marker fills the id part of the
  // reference.
  if (g.provider.empty()) {
    std::shared_ptr<Goal> def = DefaultProviderLocked(pkg);
    g.provider = def->urn + "::" + std::string(UnknownValue());
    waits_on.push_back(def);
    return Error();
  }
  const std::string provider_urn = ProviderUrnOf(g.provider);
  // Getting back a string of the same length means that ProviderUrnOf found no id to cut off, so
  // the reference is malformed.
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

// Looks the plugin up once per package and remembers the result, a null one included. Some callers
// hold mu_ here, so plugins_mu_ comes second in the lock order and mu_ must not be taken while it
// is held.
std::shared_ptr<ProviderPlugin> Deployment::Plugin(const std::string& pkg) {
  if (pkg.empty()) return nullptr;
  std::lock_guard lock(plugins_mu_);
  auto it = plugins_.find(pkg);
  if (it != plugins_.end()) return it->second;
  auto plugin = BuiltinPlugin(pkg, host_);
  plugins_[pkg] = plugin;
  return plugin;
}

// Needs mu_ held. Returns one provider per package and run, found by its fixed URN; a top-level
// provider of this type that the program itself named "default" has the same URN and is used
// instead.
std::shared_ptr<Goal> Deployment::DefaultProviderLocked(const std::string& pkg) {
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
  // Only configuration under the package's own prefix becomes input, with the prefix removed: for
  // package net, "net:region" becomes "region". Secrecy is looked up under the full key.
  for (const auto& [key, value] : opts_.config) {
    if (!key.starts_with(pkg + ":")) continue;
    json v = value;
    goal->inputs[key.substr(pkg.size() + 1)] =
        opts_.secret_keys.count(key) ? MakeSecret(std::move(v)) : std::move(v);
  }
  goals_[urn] = goal;
  // This goal bypasses Declare and waits on nothing, so its step can be posted directly. Nobody is
  // answered for it, so its write is not awaited; a failure reaches users through goal->error.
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

// Returns the configured provider for a URN, creating it on first use. Goals of this run come
// first, then current_, which covers providers that exist in the state but were not registered in
// this run.
Result<std::shared_ptr<Provider>> Deployment::ProviderInstance(const std::string& provider_urn) {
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
  // Configure runs without mu_, so a slow plugin does not hold up other requests. It receives
  // plain values, as secret markers are removed first.
  Result<std::shared_ptr<Provider>> made = plugin->Configure(RevealSecrets(inputs));
  if (!made.ok()) return made.error();
  std::lock_guard lock(mu_);
  instances_[provider_urn] = *made;
  return *made;
}

// Resolves the provider for a call and blocks until it has settled, since before that its error is
// not known. An empty reference selects the default provider of the token's package.
Result<std::shared_ptr<Provider>> Deployment::ProviderForCall(const std::string& tok,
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
      // A method token such as net:core:Host/start is cut at the slash, leaving net:core:Host,
      // from which PackageOf takes net. Without a slash the whole token is used.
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

// Calls are kept off pool_ because they can block on a provider whose step runs there; workers
// stuck in such waits could keep that very step from running.
void Deployment::RunCall(std::function<void()> fn) {
  std::lock_guard lock(calls_mu_);
  calls_.emplace_back(std::move(fn));
}

}  // namespace kestro::engine::deploy_internal
