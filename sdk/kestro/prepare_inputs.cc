// The parts of a registration that wait: options, inputs, aliases and provider references.
// Everything here runs on the registration's task and suspends on outputs.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/signatures.h"
#include "common/util/contract/contract.h"
#include "kestro/aliases.h"
#include "kestro/context.h"
#include "kestro/internal/await_name.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/inputs.h"
#include "kestro/internal/registration.h"
#include "kestro/marshal_inputs.h"
#include "kestro/resource_state.h"

namespace kestro::internal {

namespace {

// The options that need waiting, in the order registration resolves them.
struct resolvedOptions {
  // Strings left empty mean that the option was not given, while providerRefs separates "no map"
  // from an empty map.
  std::string importID;
  std::string parentURN;
  urnSet depURNs;
  std::string providerRef;
  std::optional<std::map<std::string, std::string>> providerRefs;
};

// The provider reference resolveProviderReference gives, when the provider's URN and ID have
// settled; false while one is pending (the state to wait for in `pending`).
bool SettledProviderReference(const ProviderResource& provider, Result<std::string>& ref,
                              std::shared_ptr<OutputState>& pending) {
  const URNOutput urn_output = provider.URN();
  SettledName urn;
  if (!peekSettledName(urn_output, urn)) {
    pending = std::move(urn.pending);
    return false;
  }
  IDOutput id_output;
  SettledName id;
  if (!urn.err) {
    id_output = provider.ID();
    if (!peekSettledName(id_output, id)) {
      pending = std::move(id.pending);
      return false;
    }
  }
  if (urn.err) {
    ref = *urn.err;
    return true;
  }
  if (id.err) {
    ref = *id.err;
    return true;
  }
  std::string text(urn.text);
  text += "::";
  text += id.known && !id.text.empty() ? id.text : resource::plugin::UnknownStringValue;
  ref = std::move(text);
  return true;
}

// The URN texts one property depends on: a range of the registration's list of them.
struct settledPropertyDeps {
  const std::string* name;
  size_t first, last;
};

// The working lists of prepareSettledInputs.
struct settledScratch {
  std::vector<InputProperty> properties;
  std::vector<SettledURN> urns;
  std::vector<settledPropertyDeps> propertyURNs;
  std::vector<std::string_view> texts;
  bool inUse = false;
};

// Empties the lists when the preparation ends (they hold values and states alive otherwise).
class scratchInUse {
 public:
  explicit scratchInUse(settledScratch& s) : s_(s) {
    util::contract::Assertf(!s.inUse, "prepareSettledInputs must not be reentered");
    s.inUse = true;
  }
  ~scratchInUse() {
    s_.properties.clear();
    s_.urns.clear();
    s_.propertyURNs.clear();
    s_.texts.clear();
    s_.inUse = false;
  }
  scratchInUse(const scratchInUse&) = delete;
  scratchInUse& operator=(const scratchInUse&) = delete;

 private:
  settledScratch& s_;
};

// The last step of either preparation, once everything that waits has been resolved into `rare`,
// `providerRef` and `props`: what the inputs take from the options as they stand.
void FinishInputs(resourceOptions& opts, rareInputs rare, std::string providerRef,
                  resource::PropertyMap props, resourceInputs& in) {
  if (opts.CustomTimeouts) {
    rare.customTimeouts.emplace();
    rare.customTimeouts->set_create(opts.CustomTimeouts->Create);
    rare.customTimeouts->set_update(opts.CustomTimeouts->Update);
    rare.customTimeouts->set_delete_(opts.CustomTimeouts->Delete);
  }
  rare.ignoreChanges = std::move(opts.IgnoreChanges);
  rare.additionalSecretOutputs = std::move(opts.AdditionalSecretOutputs);
  rare.version = opts.Version;
  rare.pluginDownloadURL = opts.PluginDownloadURL;
  rare.replaceOnChanges = std::move(opts.ReplaceOnChanges);
  if (!rare.empty()) in.rare = std::make_unique<rareInputs>(std::move(rare));

  in.protect = opts.Protect;
  in.provider = std::move(providerRef);
  in.resolvedProps = std::move(props);
  in.deleteBeforeReplace = opts.DeleteBeforeReplace;
  in.retainOnDelete = opts.RetainOnDelete;
}

}  // namespace

// Builds the reference as URN, "::" and ID: a provider URN ending in "::prov" with the ID
// "prov-id" gives "...::prov::prov-id". An ID that is unknown or empty is replaced by
// UnknownStringValue, so the reference never ends in a bare "::". An error from either output is
// returned as it is.
Task<Result<std::string>> ContextState::resolveProviderReference(
    std::shared_ptr<ProviderResource> provider) {
  const CallContext background = CallContext::Background();
  AwaitedName urn = co_await awaitName(provider->URN(), background);
  if (urn.err) co_return urn.err;
  AwaitedName id = co_await awaitName(provider->ID(), background);
  if (id.err) co_return id.err;
  std::string ref = urn.text + "::";
  ref += id.known && !id.text.empty() ? id.text : std::string(resource::plugin::UnknownStringValue);
  co_return ref;
}

Result<google::protobuf::Struct> ContextState::wireProperties(const resourceInputs& in,
                                                              bool remote) const {
  const bool dry = DryRun();
  Result<google::protobuf::Struct> wire = resource::plugin::MarshalProperties(
      in.resolvedProps, {.KeepUnknowns = dry,
                         .RejectUnknowns = !dry,
                         .KeepSecrets = true,
                         .KeepResources = keepResources(),
                         .KeepOutputValues = remote && keepOutputValues()});
  if (!wire.ok()) return Errorf("marshaling properties: %w", wire.error());
  return wire;
}

bool ContextState::prepareSettledInputs(const std::shared_ptr<Resource>& resource,
                                        const Input& props, const std::string& type,
                                        resourceOptions& opts, registrationState& state,
                                        bool remote, bool custom, resourceInputs& in, Error& err,
                                        std::shared_ptr<OutputState>& pending) {
  // The steps in prepareResourceInputs' order; the first that would wait gives up. Nothing is
  // moved out of the options before every step has succeeded.
  if (opts.Import) return false;
  // The outputs the texts below are read from stay alive until they are copied.
  URNOutput parent_output;
  std::string_view parentURN;
  Error failed;
  if (opts.Parent) {
    opts.Parent->addChild(resource);
    parent_output = opts.Parent->URN();
    SettledName v;
    if (!peekSettledName(parent_output, v)) {
      pending = std::move(v.pending);
      return false;
    }
    if (v.err) failed = *v.err;
    parentURN = v.text;
  }
  if (!failed) {
    for (const auto& set : opts.DependsOn) {
      if (set) return false;
    }
  }
  std::string providerRef;
  if (!failed && state.provider) {
    Result<std::string> ref = std::string();
    if (!SettledProviderReference(*state.provider, ref, pending)) return false;
    if (!ref.ok()) {
      failed = ref.error();
    } else {
      providerRef = std::move(ref).value();
    }
  }
  std::optional<std::map<std::string, std::string>> providerRefs;
  if (!failed && (remote || !custom) && !opts.Providers.empty()) {
    providerRefs.emplace();
    for (const auto& [pkg, p] : opts.Providers) {
      if (!p) continue;
      Result<std::string> ref = std::string();
      if (!SettledProviderReference(*p, ref, pending)) return false;
      if (!ref.ok()) {
        failed = ref.error();
        break;
      }
      (*providerRefs)[pkg] = std::move(ref).value();
    }
  }
  if (failed) {
    err = Errorf("resolving options: %w", failed);
    return true;
  }

  // The properties. Unless the request keeps output values, a known output that is not secret
  // goes on the wire as its value alone: it is held as that value, its dependencies only in the
  // property's list.
  const bool output_records = remote && keepOutputValues();
  // The working lists are the thread's own, kept between registrations (nothing here suspends or
  // runs program code): the steps below allocate only what the inputs keep.
  thread_local settledScratch scratch;
  scratchInUse in_use(scratch);
  std::vector<InputProperty>& properties = scratch.properties;
  std::vector<SettledURN>& urns = scratch.urns;  // per property, sorted and unique
  std::vector<settledPropertyDeps>& propertyURNs = scratch.propertyURNs;
  if (Error e = inputProperties(props.value(), properties)) {
    err = Errorf("marshaling properties: %w", e);
    return true;
  }
  resource::PropertyMap marshalled;
  marshalled.reserve(properties.size());
  for (const InputProperty& p : properties) {
    MarshalledInput m;
    if (!marshalSettledInput(p.value, p.dest, false, output_records, m, &pending)) return false;
    if (m.err) {
      err = Errorf("marshaling properties: %w",
                   Errorf("awaiting input property %q: %w", p.name, m.err));
      return true;
    }
    const size_t first = urns.size();
    if (!m.deps.empty()) {
      Error expand;
      if (!expandSettledDependencies(m.deps, urns, expand, &pending)) return false;
      // Without its output record, a property's first failure could differ from the walk's.
      if (expand && !output_records) return false;
      if (expand) {
        err = Errorf("marshaling properties: %w", expand);
        return true;
      }
      auto by_text = [](const SettledURN& a, const SettledURN& b) { return a.text < b.text; };
      auto same_text = [](const SettledURN& a, const SettledURN& b) { return a.text == b.text; };
      std::sort(urns.begin() + static_cast<std::ptrdiff_t>(first), urns.end(), by_text);
      urns.erase(
          std::unique(urns.begin() + static_cast<std::ptrdiff_t>(first), urns.end(), same_text),
          urns.end());
    }
    if (m.value.IsNull() && urns.size() == first) continue;
    marshalled[p.name] = std::move(m.value);
    propertyURNs.push_back(settledPropertyDeps{&p.name, first, urns.size()});
  }

  // The aliases: none of its own and none to inherit from the parent is the only case that does
  // not wait.
  if (!opts.Aliases.empty()) return false;
  if (!supportsAliasSpecs() && opts.Parent && !opts.Parent->getAliases().empty()) return false;

  URNOutput deleted_with_output;
  std::string_view deletedWith;
  if (opts.DeletedWith) {
    deleted_with_output = opts.DeletedWith->URN();
    SettledName urn;
    if (!peekSettledName(deleted_with_output, urn)) {
      pending = std::move(urn.pending);
      return false;
    }
    if (urn.err) {
      err = Errorf("error waiting for DeletedWith URN to resolve: %w", *urn.err);
      return true;
    }
    deletedWith = urn.text;
  }

  // Everything has settled: fill in the inputs.
  in.parent = std::string(parentURN);
  {
    std::vector<std::string_view>& all = scratch.texts;
    for (const SettledURN& u : urns) all.push_back(u.text);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    in.deps.assign(all.begin(), all.end());
  }
  std::sort(
      propertyURNs.begin(), propertyURNs.end(),
      [](const settledPropertyDeps& a, const settledPropertyDeps& b) { return *a.name < *b.name; });
  size_t entries = 0;
  for (const settledPropertyDeps& p : propertyURNs)
    entries += std::max<size_t>(p.last - p.first, 1);
  in.propertyDeps.reserve(entries);
  for (const settledPropertyDeps& p : propertyURNs) {
    const size_t first = in.propertyDeps.size();
    for (size_t i = p.first; i < p.last; ++i) {
      auto at = std::lower_bound(in.deps.begin(), in.deps.end(), urns[i].text);
      in.propertyDeps.emplace_back(*p.name, static_cast<uint32_t>(at - in.deps.begin()));
    }
    if (in.propertyDeps.size() == first) {
      in.propertyDeps.emplace_back(*p.name, resourceInputs::kNoDependency);
    }
  }

  rareInputs rare;
  rare.deletedWith = std::string(deletedWith);
  rare.providers = std::move(providerRefs);
  FinishInputs(opts, std::move(rare), std::move(providerRef), std::move(marshalled), in);
  (void)type;
  err = Error();
  return true;
}

Task<Error> ContextState::prepareResourceInputs(const std::shared_ptr<Resource>& resource,
                                                const Input& props, const std::string& type,
                                                resourceOptions& opts, registrationState& state,
                                                bool remote, bool custom, resourceInputs& in) {
  (void)type;
  // getOpts.
  resolvedOptions ro;
  {
    Error failed;
    if (opts.Import) {
      IDOutput id = opts.Import->ToIDOutput();
      AwaitedName v = co_await awaitName(id, CallContext::Background());
      if (v.err) {
        failed = v.err;
      } else {
        ro.importID = v.text;
      }
    }
    if (!failed && opts.Parent) {
      opts.Parent->addChild(resource);
      AwaitedName v = co_await awaitName(opts.Parent->URN(), CallContext::Background());
      if (v.err) {
        failed = v.err;
      } else {
        ro.parentURN = v.text;
      }
    }
    if (!failed) {
      for (const auto& set : opts.DependsOn) {
        if (!set) continue;
        if (Error err = co_await set->addURNs(ctx_, ro.depURNs, resource.get())) {
          failed = err;
          break;
        }
      }
    }
    if (!failed && state.provider) {
      Result<std::string> ref = co_await resolveProviderReference(state.provider);
      if (!ref.ok())
        failed = ref.error();
      else
        ro.providerRef = ref.value();
    }
    if (!failed && (remote || !custom) && !opts.Providers.empty()) {
      ro.providerRefs.emplace();
      for (const auto& [pkg, p] : opts.Providers) {
        if (!p) continue;
        Result<std::string> ref = co_await resolveProviderReference(p);
        if (!ref.ok()) {
          failed = ref.error();
          break;
        }
        (*ro.providerRefs)[pkg] = ref.value();
      }
    }
    if (failed) co_return Errorf("resolving options: %w", failed);
  }

  MarshalledInputs m = co_await marshalInputs(props.value());
  if (m.err) co_return Errorf("marshaling properties: %w", m.err);
  in.parent = std::move(ro.parentURN);
  {
    std::vector<std::string> deps = ro.depURNs.takeSorted();
    deps.reserve(deps.size() + m.allDeps.size());
    for (const URN& u : m.allDeps) deps.emplace_back(std::string_view(u));
    std::sort(deps.begin(), deps.end());
    deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
    in.deps = std::move(deps);
  }
  for (const auto& [prop, urns] : m.propertyDeps) {  // in name order
    const size_t first = in.propertyDeps.size();
    for (const URN& u : urns) {
      auto at = std::lower_bound(in.deps.begin(), in.deps.end(), std::string_view(u));
      in.propertyDeps.emplace_back(prop, static_cast<uint32_t>(at - in.deps.begin()));
    }
    if (in.propertyDeps.size() == first) {
      in.propertyDeps.emplace_back(prop, resourceInputs::kNoDependency);
    }
    std::sort(in.propertyDeps.begin() + static_cast<std::ptrdiff_t>(first), in.propertyDeps.end());
  }

  Result<std::vector<kestrorpc::Alias>> aliases =
      co_await mapAliases(context(), opts.Aliases, type, state.name, opts.Parent);
  if (!aliases.ok()) co_return Errorf("mapping aliases: %w", aliases.error());

  std::string deletedWith;
  if (opts.DeletedWith) {
    AwaitedName urn = co_await awaitName(opts.DeletedWith->URN(), CallContext::Background());
    if (urn.err) co_return Errorf("error waiting for DeletedWith URN to resolve: %w", urn.err);
    deletedWith = std::move(urn.text);
  }

  rareInputs rare;
  rare.aliases = std::move(aliases).value();
  rare.deletedWith = std::move(deletedWith);
  rare.providers = std::move(ro.providerRefs);
  rare.importID = std::move(ro.importID);
  FinishInputs(opts, std::move(rare), std::move(ro.providerRef), std::move(m.props), in);
  co_return Error();
}

}  // namespace kestro::internal
