// The parts of a registration that wait: options, inputs, aliases and provider references.
// Everything here runs on the registration's task and suspends on outputs.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/resource/plugin/marshal.h"
#include "common/resource/plugin/signatures.h"
#include "kestro/aliases.h"
#include "kestro/context.h"
#include "kestro/internal/await_name.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/registration.h"
#include "kestro/marshal_inputs.h"
#include "kestro/resource_state.h"

namespace kestro::internal {

namespace {

// The options that need waiting, in the order registration resolves them.
struct resolvedOptions {
  std::string importID;
  std::string parentURN;
  urnSet depURNs;
  std::string providerRef;
  std::optional<std::map<std::string, std::string>> providerRefs;
};

}  // namespace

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
  if (opts.CustomTimeouts) {
    rare.customTimeouts.emplace();
    rare.customTimeouts->set_create(opts.CustomTimeouts->Create);
    rare.customTimeouts->set_update(opts.CustomTimeouts->Update);
    rare.customTimeouts->set_delete_(opts.CustomTimeouts->Delete);
  }
  rare.providers = std::move(ro.providerRefs);
  rare.importID = std::move(ro.importID);
  rare.ignoreChanges = std::move(opts.IgnoreChanges);
  rare.additionalSecretOutputs = std::move(opts.AdditionalSecretOutputs);
  rare.version = state.version;
  rare.pluginDownloadURL = state.pluginDownloadURL;
  rare.replaceOnChanges = std::move(opts.ReplaceOnChanges);
  if (!rare.empty()) in.rare = std::make_unique<rareInputs>(std::move(rare));

  in.protect = opts.Protect;
  in.provider = std::move(ro.providerRef);
  in.resolvedProps = std::move(m.props);
  in.deleteBeforeReplace = opts.DeleteBeforeReplace;
  in.retainOnDelete = opts.RetainOnDelete;
  co_return Error();
}

}  // namespace kestro::internal
