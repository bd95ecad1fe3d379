// Options of registrations and invokes.
//
// A registration takes a list of `ResourceOption`s and an invoke or method call a list of
// `InvokeOption`s; applying them in order to an empty record gives the `resourceOptions` (or
// `InvokeOptions`) the operation uses. A later option overwrites what an earlier one set in a
// single-valued field; the list-valued fields (`Aliases`, `DependsOn`, `IgnoreChanges`, ...) and
// the providers map accumulate. The options that make sense for both kinds (`Provider`,
// `Parent`, `Version`, `PluginDownloadURL`) are `ResourceOrInvokeOption`s, which convert to
// either kind:
//
//   ctx.RegisterResource("aws:s3/bucket:Bucket", "logs", args, bucket,
//                        {kestro::Provider(aws), kestro::Protect(true),
//                         kestro::DependsOn({queue})});
//   ctx.Invoke("aws:s3/getBucket:getBucket", args, &result, {kestro::Provider(aws)});
//
// Options are cheap values: each holds one shared, immutable function.
#ifndef KESTRO_KESTRO_RESOURCE_OPTIONS_H_
#define KESTRO_KESTRO_RESOURCE_OPTIONS_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/alias.h"
#include "kestro/families.h"
#include "kestro/internal/task.h"
#include "kestro/option_kinds.h"
#include "kestro/resource.h"
#include "kestro/resource_output.h"
#include "kestro_runtime_export.h"

namespace kestro {

// Timeouts of create, update and delete, passed to the engine unchanged ("5m", "1h30m").
struct CustomTimeouts {
  // The timeout of creating the resource; empty for the provider's default.
  std::string Create{};
  // The timeout of updating it; empty for the provider's default.
  std::string Update{};
  // The timeout of deleting it; empty for the provider's default.
  std::string Delete{};
};

class urnSet;  // urn_set.h

// A set of resources a registration depends on explicitly (an element of `DependsOn`).
class DependencySet {
 public:
  virtual ~DependencySet() = default;

  // From the registration task: adds the URNs of the resources this set stands for to `urns`,
  // waiting for them as needed. A component stands for the custom resources below it (and for
  // itself when it is kept as a dependency); `from`, the resource being registered, is never
  // added or looked into. Returns the first error of a wait. `urns` must outlive the task.
  virtual internal::Task<Error> addURNs(CallContext ctx, urnSet& urns,
                                        const Resource* from) const = 0;
};

// The dependency set of a list of resources (null entries are skipped).
KESTRO_RUNTIME_EXPORT std::shared_ptr<DependencySet> ResourcesDependencySet(
    std::vector<std::shared_ptr<Resource>> rs);
// The dependency set of the resources an input (a `ResourceArray`, a `ResourceArrayOutput`, ...)
// resolves to, together with the resources that the input's value itself depends on. An unknown
// value contributes only the latter; an empty handle contributes nothing.
KESTRO_RUNTIME_EXPORT std::shared_ptr<DependencySet> ResourceArrayDependencySet(
    ResourceArrayInput rs);

// The options of a registration (custom, component, remote component, provider) or a read.
struct resourceOptions {
  // Output properties the engine must treat as secret.
  std::vector<std::string> AdditionalSecretOutputs{};
  // Former identities of the resource.
  std::vector<Alias> Aliases{};
  // Timeouts for create, update and delete; none when not given.
  std::optional<kestro::CustomTimeouts> CustomTimeouts{};
  // Replace by deleting first.
  bool DeleteBeforeReplace = false;
  // Explicit dependencies; each set adds URNs to the registration's dependencies.
  std::vector<std::shared_ptr<DependencySet>> DependsOn{};
  // Property paths whose changes are ignored.
  std::vector<std::string> IgnoreChanges{};
  // The ID of an existing cloud resource to adopt; when present, the handle is not empty.
  std::optional<IDInput> Import{};
  // The parent; null means the stack.
  std::shared_ptr<kestro::Resource> Parent{};
  // Protect against deletion.
  bool Protect = false;
  // The explicit provider of this resource, or null.
  std::shared_ptr<ProviderResource> Provider{};
  // Providers by package name for this resource's children (and a component's own remote
  // construction).
  std::map<std::string, std::shared_ptr<ProviderResource>> Providers{};
  // Property paths whose change forces replacement.
  std::vector<std::string> ReplaceOnChanges{};
  // Transformations of this resource and its children.
  std::vector<ResourceTransformation> Transformations{};
  // The URN of an existing resource: registration looks it up instead of registering it.
  std::string URN{};
  // The provider plug-in version.
  std::string Version{};
  // The provider plug-in download location.
  std::string PluginDownloadURL{};
  // Leave the cloud resource in place when it is deleted from the stack.
  bool RetainOnDelete = false;
  // The resource whose deletion implies this one's, or null.
  std::shared_ptr<kestro::Resource> DeletedWith{};
};

// The options of an invoke or a method call.
struct InvokeOptions {
  // The resource the call is made on behalf of (its provider is inherited); null for none.
  std::shared_ptr<kestro::Resource> Parent{};
  // The explicit provider, or null.
  std::shared_ptr<ProviderResource> Provider{};
  // The provider plug-in version.
  std::string Version{};
  // The provider plug-in download location.
  std::string PluginDownloadURL{};
};

// The record that applying `opts` in order to an empty one gives; absent options are skipped.
KESTRO_RUNTIME_EXPORT resourceOptions applyResourceOptions(const std::vector<ResourceOption>& opts);
KESTRO_RUNTIME_EXPORT InvokeOptions applyInvokeOptions(const std::vector<InvokeOption>& opts);

// ---- The options --------------------------------------------------------------------------------

// The explicit provider. As a resource option it also puts the provider into `Providers` under
// its package (as `Providers(provider)` does); as an invoke option it sets only `Provider`.
KESTRO_RUNTIME_EXPORT ResourceOrInvokeOption Provider(std::shared_ptr<ProviderResource> provider);

// Providers for the resource's children, by package: each provider goes in under its package,
// a later one replacing an earlier one of the same package (null providers are skipped).
// Applying merges into the record's `Providers`, replacing entries of the same package.
KESTRO_RUNTIME_EXPORT ResourceOption
Providers(std::vector<std::shared_ptr<ProviderResource>> providers);
template <class... P>
ResourceOption Providers(const std::shared_ptr<P>&... providers) {
  return Providers(std::vector<std::shared_ptr<ProviderResource>>{providers...});
}

// Look the resource up by this URN instead of registering it. (The trailing underscore keeps
// the name apart from the `URN` type.)
KESTRO_RUNTIME_EXPORT ResourceOption URN_(std::string urn);

// The provider plug-in version.
KESTRO_RUNTIME_EXPORT ResourceOrInvokeOption Version(std::string version);

// The provider plug-in download location.
KESTRO_RUNTIME_EXPORT ResourceOrInvokeOption PluginDownloadURL(std::string url);

// The parent resource (null: the stack).
KESTRO_RUNTIME_EXPORT ResourceOrInvokeOption Parent(std::shared_ptr<Resource> parent);

// Explicit dependencies; each call adds one dependency set.
KESTRO_RUNTIME_EXPORT ResourceOption DependsOn(std::vector<std::shared_ptr<Resource>> resources);
KESTRO_RUNTIME_EXPORT ResourceOption DependsOn(std::vector<std::shared_ptr<DependencySet>> sets);
// Explicit dependencies on the resources an input resolves to (see ResourceArrayDependencySet).
KESTRO_RUNTIME_EXPORT ResourceOption DependsOnInputs(ResourceArrayInput resources);

// Protect against deletion.
KESTRO_RUNTIME_EXPORT ResourceOption Protect(bool protect);

// Adopt the existing cloud resource with this ID; an empty handle clears the option.
KESTRO_RUNTIME_EXPORT ResourceOption Import(IDInput id);

// Former identities; each call appends.
KESTRO_RUNTIME_EXPORT ResourceOption Aliases(std::vector<Alias> aliases);

// Timeouts of create, update and delete. (Named apart from the `CustomTimeouts` record.)
KESTRO_RUNTIME_EXPORT ResourceOption Timeouts(CustomTimeouts timeouts);

// Property paths whose changes are ignored; each call appends.
KESTRO_RUNTIME_EXPORT ResourceOption IgnoreChanges(std::vector<std::string> paths);

// Property paths whose change forces replacement; each call appends.
KESTRO_RUNTIME_EXPORT ResourceOption ReplaceOnChanges(std::vector<std::string> paths);

// Transformations of the resource and its children; each call appends.
KESTRO_RUNTIME_EXPORT ResourceOption
Transformations(std::vector<ResourceTransformation> transformations);

// Output properties the engine must treat as secret; each call appends.
KESTRO_RUNTIME_EXPORT ResourceOption AdditionalSecretOutputs(std::vector<std::string> names);

// Replace by deleting first.
KESTRO_RUNTIME_EXPORT ResourceOption DeleteBeforeReplace(bool deleteBeforeReplace);

// Leave the cloud resource in place when it is deleted from the stack.
KESTRO_RUNTIME_EXPORT ResourceOption RetainOnDelete(bool retain);

// The resource whose deletion implies this one's.
KESTRO_RUNTIME_EXPORT ResourceOption DeletedWith(std::shared_ptr<Resource> resource);

}  // namespace kestro

#endif  // KESTRO_KESTRO_RESOURCE_OPTIONS_H_
