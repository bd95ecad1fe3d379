// Resource registration: from a declaration of the program body to a RegisterResource call, and
// from the answer to the resource's outputs.
//
// The caller's task validates, applies options and transformations, collapses aliases, counts the
// call and creates the resource's outputs; everything that waits (parent URN, dependencies,
// inputs, provider references) runs on the registration's own task, which never blocks a thread.
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "common/resource/plugin/signatures.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/tokens/tokens.h"
#include "common/util/contract/contract.h"
#include "common/util/logging/logging.h"
#include "kestro/aliases.h"
#include "kestro/context.h"
#include "kestro/internal/call_arena.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/output_states.h"
#include "kestro/internal/registration.h"
#include "kestro/internal/rpc_await.h"
#include "kestro/lift.h"
#include "kestro/resource_state.h"
#include "kestro/source_position.h"
#include "kestro/unmarshal_output.h"

namespace kestro::internal {

namespace logging = util::logging;

namespace {

// A provider's type is this prefix followed by its package: "kestro:providers:aws" gives the
// package "aws". declareRegistration turns away a provider whose type lacks the prefix, and
// makeResourceState cuts it off to fill pkg_.
constexpr std::string_view kProviderPrefix = "kestro:providers:";

// The C++ class name of a resource object, for messages.
std::string ClassName(const Resource& r) {
  // typeid on a reference to a polymorphic object names the class of the object itself, not
  // Resource.
  const char* mangled = typeid(r).name();
  int status = 0;
  // Given no buffer, __cxa_demangle allocates the result with malloc, so it is released with free
  // rather than delete. On failure it returns null, which free accepts, and the mangled name is
  // used instead.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return name;
}

// Prints as its class name for %T.
struct ObjectOfClass {
  std::string name;
  friend std::string KestroTypeName(const ObjectOfClass& o) { return o.name; }
  friend void KestroFormat(FormatState& st, const ObjectOfClass& o) {
    st.FormatString(o.name, o.name);
  }
};

// Asks the object's own class. The result becomes the custom flag of the request, so it does not
// depend on which method of the context the program called.
bool IsCustom(const Resource& r) { return dynamic_cast<const CustomResource*>(&r) != nullptr; }

// The log line of a registration's task starting.
void LogStarted(const pendingRegistration& p) {
  logging::V(9).Infof("RegisterResource(%s, %s): task started, RPC call being made", p.type,
                      p.name);
}

// How often a registration waits for one of its inputs and reads them all again before it walks
// them on a task instead: a handful of inputs settle one after the other, but the children of a
// component can keep coming.
constexpr int kSettledInputWaits = 16;

// Waits until `state` has settled (or is gone unsettled, which ends the task). A frame of its own,
// made only while a registration waits for an input.
Task<void> UntilSettled(std::shared_ptr<OutputState> state) {
  const CallContext background = CallContext::Background();
  (void)co_await OutputState::AwaitOnce(std::move(state), background);
}

// Why the prepared properties cannot go on the wire, or success.
Error WireError(const ContextState& state, const resourceInputs& in, bool remote) {
  Result<google::protobuf::Struct> wire = state.wireProperties(in, remote);
  return wire.ok() ? Error() : wire.error();
}

// The arenas of registration calls, sized from the recent ones.
CallArenaSizer& RegistrationArenas() {
  static CallArenaSizer sizer;
  return sizer;
}

}  // namespace

// Builds the package-to-provider map of a resource in rising order of precedence: what the parent
// has, then the providers map of the options, then the single provider option. When the last two
// name different objects for one package, the map's entry stays and a warning is logged.
Result<std::map<std::string, std::shared_ptr<ProviderResource>>> ContextState::mergeProviders(
    const std::string& type, const std::shared_ptr<Resource>& parent,
    const std::shared_ptr<ProviderResource>& provider,
    const std::map<std::string, std::shared_ptr<ProviderResource>>& providers) {
  (void)type;
  std::map<std::string, std::shared_ptr<ProviderResource>> merged;
  if (parent) merged = parent->getProviders();
  for (const auto& [pkg, p] : providers) merged[pkg] = p;
  if (provider) {
    const std::string pkg = provider->getPackage();
    auto it = providers.find(pkg);
    // The test looks at the options' map, not at the merged one: overriding a provider inherited
    // from the parent is normal and gives no warning. Naming the same object twice is no conflict
    // either.
    if (it != providers.end() && it->second != provider) {
      // Unlike the other messages logged in this file, a failure to log this one ends the
      // declaration.
      if (Error err = log_.Warn(
              Sprintf("Provider for %s conflicts with providers map. %s %s", pkg,
                      "This will become an error in a future version.", kProviderConflictHelp),
              {})) {
        return err;
      }
    } else {
      merged[pkg] = provider;
    }
  }
  return merged;
}

// Picks the one provider that manages a resource of this type: the explicit option if its package
// matches the type's, else the map's entry for that package, else null. With type
// "aws:s3/bucket:Bucket" and a provider for gcp, the result is null unless the map holds an aws
// provider; the gcp one still stays in the resource's map.
std::shared_ptr<ProviderResource> ContextState::getProvider(
    const std::string& type, const std::shared_ptr<ProviderResource>& provider,
    const std::map<std::string, std::shared_ptr<ProviderResource>>& providers) {
  const std::string pkg(std::string_view(tokens::PackageOfType(type)));
  if (provider && provider->getPackage() == pkg) return provider;
  auto it = providers.find(pkg);
  return it == providers.end() ? nullptr : it->second;
}

std::shared_ptr<registrationState> ContextState::makeResourceState(
    const std::string& type, const std::string& name, const std::shared_ptr<Resource>& resource,
    const Type* resource_type, std::map<std::string, std::shared_ptr<ProviderResource>> providers,
    std::shared_ptr<ProviderResource> provider, const std::string& version,
    const std::string& pluginDownloadURL, std::vector<URNOutput> aliases,
    std::vector<ResourceTransformation> transformations) {
  auto st = std::make_shared<registrationState>();
  ResourceState& state = resource->state();
  const Dependencies self{resource};

  bool registered_before = false;
  {
    std::unique_lock lock(state.m_);
    registered_before = state.urn_.getState() != nullptr;

    // The resource's outputs, each a fresh output depending on the resource: the output fields
    // of its class, its ID when it is a custom resource, its raw outputs and its URN. The
    // resource holds them all until the run ends and one registration settles them all, so they
    // share one allocation.
    void* object = resource_type != nullptr ? dynamic_cast<void*>(resource.get()) : nullptr;
    auto is_output_field = [](const Field& field) {
      return field.has_tag && field.type_desc()->Implements(OutputInterface());
    };
    auto* custom = dynamic_cast<CustomResourceState*>(&state);
    size_t field_count = 0;
    if (resource_type != nullptr) {
      field_count = static_cast<size_t>(std::count_if(
          resource_type->fields().begin(), resource_type->fields().end(), is_output_field));
    }
    const size_t count = field_count + (custom != nullptr ? 3 : 2);
    // A resource has a handful of outputs: the lists live on the stack unless it has many.
    constexpr size_t kInline = 16;
    const Type* inline_elements[kInline];
    std::shared_ptr<OutputState> inline_states[kInline];
    std::vector<const Type*> many_elements;
    std::vector<std::shared_ptr<OutputState>> many_states;
    if (count > kInline) {
      many_elements.resize(count);
      many_states.resize(count);
    }
    const Type** elements = count > kInline ? many_elements.data() : inline_elements;
    std::shared_ptr<OutputState>* states = count > kInline ? many_states.data() : inline_states;
    size_t filled = 0;
    if (resource_type != nullptr) {
      for (const Field& field : resource_type->fields()) {
        if (!is_output_field(field)) continue;
        const Type* element = field.type_desc()->ElementType();
        elements[filled++] = element != nullptr ? element : AnyType();
      }
    }
    if (custom != nullptr) elements[filled++] = TypeOf<IDOutput::element_type>();
    elements[filled++] = TypeOf<AnyOutput::element_type>();
    elements[filled++] = TypeOf<URNOutput::element_type>();
    NewOutputStates(join_, elements, count, self, states);
    std::shared_ptr<OutputState>* next = states;

    st->outputs.reserve(count - 1);  // every one but the raw outputs
    if (resource_type != nullptr) {
      for (const Field& field : resource_type->fields()) {
        if (!is_output_field(field)) continue;
        std::shared_ptr<OutputState> out_state = std::move(*next++);
        const Type* ft = field.type_desc();
        util::contract::Assertf(ft->ops().make_with_state != nullptr,
                                "type %v does not embed an OutputState field", ft);
        Value out(ft, ft->ops().make_with_state(out_state));
        ft->ops().assign(field.access(object), out.data());
        if (field.tag.empty() && ft != TypeOf<MapOutput>()) {
          out_state->reject(
              Errorf("the field %v must be a MapOutput or its tag must be non-empty", field.name));
          continue;
        }
        st->outputs.set(field.tag, std::move(out_state));
      }
    }
    if (auto* p = dynamic_cast<ProviderResourceState*>(&state)) {
      p->pkg_ = type.size() >= kProviderPrefix.size() ? type.substr(kProviderPrefix.size()) : "";
    }
    if (custom != nullptr) {
      custom->id_ = IDOutput(std::move(*next++));
      st->outputs.set("id", custom->id_.getState());
    }
    st->rawOutputs = AnyOutput(std::move(*next++));

    st->provider = provider;
    st->name = name;
    state.setRegisteredOptions(RegisteredOptions{.providers = std::move(providers),
                                                 .provider = std::move(provider),
                                                 .version = version,
                                                 .pluginDownloadURL = pluginDownloadURL,
                                                 .aliases = std::move(aliases),
                                                 .transformations = std::move(transformations)});
    state.rawOutputs_ = st->rawOutputs;
    state.name_ = name;
    state.urn_ = URNOutput(std::move(*next++));
    st->outputs.set("urn", state.urn_.getState());
    state.type_desc_ = resource_type;
  }
  if (registered_before) {
    // Best effort: the engine learns of the registration itself either way.
    (void)log_.Error(
        Sprintf("The resource named %v (type: %v) was initialized multiple times.", name, type),
        {});
  }
  trackResource(resource);
  return st;
}

void ContextState::trackResource(const std::shared_ptr<Resource>& resource) {
  std::lock_guard lock(registered_mu_);
  registered_.push_back(resource);
}

void ContextState::releaseResources() {
  std::deque<std::weak_ptr<Resource>> registered;
  {
    std::lock_guard lock(registered_mu_);
    registered.swap(registered_);
  }
  for (const std::weak_ptr<Resource>& weak : registered) {
    if (std::shared_ptr<Resource> r = weak.lock()) r->state().releaseOutputs();
  }
}

// Accepts missing properties, a record, a map, or an optional of one of these. Just one optional
// level is unwrapped, so an optional of an optional is refused.
bool ContextState::isRecordOrMap(const Input& props) {
  if (props.empty()) return true;
  const Type* t = props.value().type();
  if (t->kind() == Kind::kOptional) t = t->elem();
  return t->kind() == Kind::kRecord || t->kind() == Kind::kMap;
}

Result<Declaration> ContextState::declareResource(const std::string& type, const std::string& name,
                                                  Input props,
                                                  const std::shared_ptr<Resource>& resource,
                                                  resourceOptions opts,
                                                  const std::vector<ResourceOption>& options) {
  // Taken before the stack is filled in as the default parent: aliases are collapsed against the
  // parent the program named, which is null if it named none.
  const std::shared_ptr<Resource> alias_parent = opts.Parent;
  if (!opts.Parent) opts.Parent = stack_;

  Result<TransformedRegistration> transformed =
      applyTransformations(type, name, std::move(props), resource, std::move(opts), options);
  if (!transformed.ok()) return transformed.error();
  // From here on the transformed properties and options count, not the ones passed in; a
  // transformation can therefore add or drop aliases too.
  Declaration d{std::move(transformed.value().props),
                std::move(transformed.value().opts),
                std::move(transformed.value().transformations),
                {}};
  for (const Alias& alias : d.opts.Aliases) {
    Result<URNOutput> urn =
        collapseToURN(alias, name, type, alias_parent, info_.Project, info_.Stack);
    // The first alias that fails ends the declaration. At this point no call has been counted and
    // the resource has no outputs yet.
    if (!urn.ok()) return Errorf("failed to collapse alias to URN: %w", urn.error());
    d.aliases.push_back(std::move(urn).value());
  }
  return d;
}

// Does the steps that leave traces, in an order that keeps a failure free of them: the call is
// counted first, the providers are merged next, and only then is the resource touched.
// makeResourceState cannot report an error, so a resource with new outputs always has a counted
// call behind it.
Result<ContextState::Begun> ContextState::beginResourceState(
    const std::string& type, const std::string& name, const std::shared_ptr<Resource>& resource,
    const Type* resource_type, Declaration& d) {
  Result<CountedCall> call = beginCall();
  if (!call.ok()) return call.error();
  Result<std::map<std::string, std::shared_ptr<ProviderResource>>> providers =
      mergeProviders(type, d.opts.Parent, d.opts.Provider, d.opts.Providers);
  if (!providers.ok()) return providers.error();  // ends the call, recording nothing
  std::shared_ptr<ProviderResource> provider =
      getProvider(type, d.opts.Provider, providers.value());
  // Takes the aliases and transformations out of d. Its properties and options stay, because the
  // registration's task still needs them.
  std::shared_ptr<registrationState> st = makeResourceState(
      type, name, resource, resource_type, std::move(providers).value(), std::move(provider),
      d.opts.Version, d.opts.PluginDownloadURL, std::move(d.aliases), std::move(d.transformations));
  return Begun{std::move(call).value(), std::move(st)};
}

Error ContextState::declareRegistration(std::string type, std::string name, Input props,
                                        std::shared_ptr<Resource> resource,
                                        const Type* resource_type, bool remote,
                                        std::vector<ResourceOption> options,
                                        std::source_location caller) {
  if (type.empty()) return NewError("resource type argument cannot be empty");
  if (name.empty()) return NewError("resource name argument (for URN creation) cannot be empty");
  const bool custom = IsCustom(*resource);
  if (dynamic_cast<ProviderResource*>(resource.get()) != nullptr &&
      type.compare(0, kProviderPrefix.size(), kProviderPrefix) != 0) {
    return NewError("provider resource type must begin with \"kestro:providers:\"");
  }
  if (!isRecordOrMap(props)) {
    return NewError("props must be a struct or map or a pointer to a struct or map");
  }

  resourceOptions opts = applyResourceOptions(options);
  if (opts.Parent && !opts.Parent->URN().getState()) {
    // Best effort: a warning the engine does not take must not fail the registration.
    (void)log_.Warn(
        Sprintf("Ignoring %v %T (parent of %v :: %v) because it was not registered with %v",
                IsCustom(*opts.Parent) ? "resource" : "component resource",
                ObjectOfClass{ClassName(*opts.Parent)}, name, type,
                custom ? "RegisterResource" : "RegisterComponentResource"),
        {});
    opts.Parent = nullptr;
  }
  if (!custom && (remote || !opts.URN.empty())) resource->setKeepDependency();

  Result<Declaration> declared =
      declareResource(type, name, std::move(props), resource, std::move(opts), options);
  if (!declared.ok()) return declared.error();
  Result<Begun> begun = beginResourceState(type, name, resource, resource_type, declared.value());
  if (!begun.ok()) return begun.error();

  auto p = std::make_unique<pendingRegistration>();
  p->resource = std::move(resource);
  p->declared = std::make_unique<Declaration>(std::move(declared).value());
  p->type = std::move(type);
  p->name = std::move(name);
  p->caller = caller;
  p->remote = remote;
  p->custom = custom;
  Spawn(registrationTask(std::move(begun.value().call), std::move(begun.value().state),
                         std::move(p)));
  return Error();
}

bool ContextState::prepareNow(registrationState& st, pendingRegistration& p, Error& err) {
  std::shared_ptr<OutputState> pending;
  return prepareSettledInputs(p.resource, p.declared->props, p.type, p.declared->opts, st, p.remote,
                              p.custom, p.inputs, err, pending);
}

Task<Error> ContextState::prepareAfterWaiting(registrationState& st, pendingRegistration& p) {
  // While an input is pending the task waits for it alone and reads them all again, holding no
  // walk's frames; what only the walk on a task can wait for (or inputs that keep changing) goes
  // there.
  Error err;
  std::shared_ptr<OutputState> pending;
  for (int waits = 0;; ++waits) {
    if (prepareSettledInputs(p.resource, p.declared->props, p.type, p.declared->opts, st, p.remote,
                             p.custom, p.inputs, err, pending)) {
      co_return err;
    }
    if (!pending || waits == kSettledInputWaits) break;
    co_await UntilSettled(std::move(pending));
  }
  pending.reset();
  co_return co_await prepareResourceInputs(p.resource, p.declared->props, p.type, p.declared->opts,
                                           st, p.remote, p.custom, p.inputs);
}

Task<Error> ContextState::lookUpAndSettle(registrationState& st, pendingRegistration& p) {
  if (Error invalid = WireError(*this, p.inputs, p.remote)) {
    // A lookup sends no properties, but properties that cannot go on the wire still fail it.
    co_return resolve(st, invalid, nullptr, nullptr);
  }
  co_return co_await settleRegistration(st, p.inputs, lookUpRegistration(p.urn, p.type, p.name),
                                        CallSlots::Slot());
}

Task<void> ContextState::registrationTask(CountedCall call, std::shared_ptr<registrationState> st,
                                          std::unique_ptr<pendingRegistration> p) {
  // Everything a coroutine's body declares takes room in its frame, even what no suspension
  // spans: the steps that do not wait, and those most registrations never take, are calls of
  // their own.
  LogStarted(*p);
  p->urn = std::move(p->declared->opts.URN);
  // Most inputs have settled by the time the task runs, or soon after: they are read in place.
  Error err;
  if (!prepareNow(*st, *p, err)) err = co_await prepareAfterWaiting(*st, *p);
  p->declared.reset();

  // The outputs settle first, then the call ends with the error that failed the registration
  // (the call's, or the answer's that cannot be decoded); nothing of this context is touched
  // after the call has ended.
  if (err) {
    err = resolve(*st, err, nullptr, nullptr);
  } else if (!p->urn.empty()) {
    err = co_await lookUpAndSettle(*st, *p);
  } else {
    // Most registrations of a large program wait here at once: until it has a slot, a
    // registration holds its prepared inputs and nothing more.
    CallSlots::Slot slot = co_await registration_slots_.Acquire();
    err = co_await settleRegistration(
        *st, p->inputs,
        sendRegistration(p->type, p->name, p->custom, p->remote, p->inputs, p->caller),
        std::move(slot));
  }
  call.End(std::move(err));
}

Task<Error> ContextState::settleRegistration(registrationState& st, resourceInputs& in,
                                             Task<Result<registrationAnswer>> answer,
                                             CallSlots::Slot slot) {
  Result<registrationAnswer> a = co_await std::move(answer);
  // The slot covers the call, not the work on its answer. Giving it back before decoding lets the
  // next waiting registration send its request meanwhile.
  slot.Reset();
  // Exactly one of error and answer is set, which is what resolve relies on when it dereferences
  // the answer.
  co_return resolve(st, a.ok() ? Error() : a.error(), &in, a.ok() ? &a.value() : nullptr);
}

Task<Result<registrationAnswer>> ContextState::lookUpRegistration(std::string urn,
                                                                  const std::string& type,
                                                                  const std::string& name) {
  // The same registrationAnswer comes back as from sendRegistration, so one resolve serves both.
  Result<registrationAnswer> answer = co_await getResource(std::move(urn));
  if (answer.ok()) {
    logging::V(9).Infof("getResource(%s, %s): success: %s %s ...", type, name, answer.value().urn,
                        answer.value().id);
  } else {
    logging::V(9).Infof("getResource(%s, %s): error: %v", type, name, answer.error());
  }
  co_return answer;
}

Task<Result<registrationAnswer>> ContextState::sendRegistration(std::string& type,
                                                                std::string& name, bool custom,
                                                                bool remote, resourceInputs& in,
                                                                std::source_location caller) {
  // The properties' wire form stays in this frame; the request only points to it.
  Result<google::protobuf::Struct> object = wireProperties(in, remote);
  if (!object.ok()) co_return object.error();
  // The request and the response share one arena, which the answer keeps until the outputs have
  // been read from it.
  CallArena arena = RegistrationArenas().New();
  auto* request =
      google::protobuf::Arena::CreateMessage<kestrorpc::RegisterResourceRequest>(arena.get());
  registrationRequest(*request, type, name, custom, remote, in, &object.value(), caller);
  auto* response =
      google::protobuf::Arena::CreateMessage<kestrorpc::RegisterResourceResponse>(arena.get());
  const size_t before = arena.get()->SpaceUsed();
  std::shared_ptr<kestrorpc::ResourceMonitorClient> monitor = monitorClient();
  Error err = co_await AwaitRpcInPlace([&](kestrorpc::InPlaceCallback done) {
    monitor->RegisterResourceInPlace(ctx_, *request, response, std::move(done));
  });
  RegistrationArenas().Record(before, arena.get()->SpaceUsed());
  if (err) {
    logging::V(9).Infof("RegisterResource(%s, %s): error: %v", request->type(), request->name(),
                        err);
    co_return err;
  }
  registrationAnswer a;
  a.urn = std::move(*response->mutable_urn());
  a.id = std::move(*response->mutable_id());
  if (response->has_object()) a.object = &response->object();
  for (const auto& [prop, deps] : response->propertydependencies()) {
    a.propertyDependencies[prop] = {deps.urns().begin(), deps.urns().end()};
  }
  logging::V(9).Infof("RegisterResource(%s, %s): success: %s %s ...", request->type(),
                      request->name(), a.urn, a.id);
  a.arena = std::move(arena);
  co_return a;
}

void ContextState::registrationRequest(kestrorpc::RegisterResourceRequest& req, std::string& type,
                                       std::string& name, bool custom, bool remote,
                                       resourceInputs& in, google::protobuf::Struct* object,
                                       std::source_location caller) const {
  util::contract::Assertf(req.GetArena() != nullptr, "a registration request is built on an arena");
  // Strings move in; a string left empty is not set, since setting one allocates.
  req.set_type(std::move(type));
  req.set_name(std::move(name));
  if (!in.parent.empty()) req.set_parent(std::move(in.parent));
  req.set_custom(custom);
  req.unsafe_arena_set_allocated_object(object);
  req.set_protect(in.protect);
  // The URNs of the dependencies stay in `in.deps`, and every list that names one points to that
  // one string: a field on an arena never frees its elements, and the request is only read.
  for (const auto& [prop, index] : in.propertyDeps) {
    auto& deps = (*req.mutable_propertydependencies())[prop];
    if (index != resourceInputs::kNoDependency) {
      deps.mutable_urns()->UnsafeArenaAddAllocated(&in.deps[index]);
    }
  }
  for (std::string& d : in.deps) req.mutable_dependencies()->UnsafeArenaAddAllocated(&d);
  if (!in.provider.empty()) req.set_provider(std::move(in.provider));
  rareInputs none;  // empty: its members allocate nothing
  rareInputs& rare = in.rare ? *in.rare : none;
  if (rare.providers) {
    for (auto& [pkg, ref] : *rare.providers) (*req.mutable_providers())[pkg] = std::move(ref);
  }
  req.set_deletebeforereplace(in.deleteBeforeReplace);
  if (!rare.importID.empty()) req.set_importid(std::move(rare.importID));
  // The timeouts go out even when none was set, as an empty message.
  auto* timeouts = req.mutable_customtimeouts();
  if (rare.customTimeouts) *timeouts = std::move(*rare.customTimeouts);
  for (std::string& s : rare.ignoreChanges) req.add_ignorechanges(std::move(s));
  if (supportsAliasSpecs()) {
    for (kestrorpc::Alias& a : rare.aliases) *req.add_aliases() = std::move(a);
  } else {
    for (const kestrorpc::Alias& a : rare.aliases) {
      req.add_aliasurns(a.has_spec() ? std::string() : a.urn());
    }
  }
  req.set_acceptsecrets(true);
  req.set_acceptresources(!disableResourceReferences());
  for (std::string& s : rare.additionalSecretOutputs) req.add_additionalsecretoutputs(std::move(s));
  if (!rare.version.empty()) req.set_version(std::move(rare.version));
  if (!rare.pluginDownloadURL.empty()) req.set_plugindownloadurl(std::move(rare.pluginDownloadURL));
  req.set_remote(remote);
  for (std::string& s : rare.replaceOnChanges) req.add_replaceonchanges(std::move(s));
  req.set_retainondelete(in.retainOnDelete);
  if (!rare.deletedWith.empty()) req.set_deletedwith(std::move(rare.deletedWith));
  // Built only now: the file's URI is cached, and a waiting registration keeps just the location.
  if (const std::string* uri = SourceFileURI(caller)) {
    kestrorpc::SourcePosition* position = req.mutable_sourceposition();
    position->set_uri(*uri);
    position->set_line(static_cast<int32_t>(caller.line()));
  }
}

}  // namespace kestro::internal

namespace kestro {

Error Context::declareRegistration(std::string type, std::string name, Input props,
                                   std::shared_ptr<Resource> resource, const Type* resource_type,
                                   bool remote, std::vector<ResourceOption> options,
                                   std::source_location caller) {
  // The caller's location is passed through unchanged; one taken here would name this file instead
  // of the program's line.
  return state_->declareRegistration(std::move(type), std::move(name), std::move(props),
                                     std::move(resource), resource_type, remote, std::move(options),
                                     caller);
}

}  // namespace kestro
