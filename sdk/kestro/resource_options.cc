/*
 * Builds options as closures over their arguments, and folds a list of them into one record.
 * Creating an option touches no record: its closure runs later, when applyResourceOptions or
 * applyInvokeOptions walks the list in order. Closures copy from what they captured, so one option
 * can be applied to several records. Dependencies stay lazy for longer still: DependsOn stores
 * DependencySet objects in the record, and their addURNs coroutines find the URNs when a
 * registration runs them.
 */
#include "kestro/resource_options.h"

#include <utility>

#include "kestro/marshal_inputs.h"
#include "kestro/urn_set.h"

namespace kestro {
namespace {

// Appends `more` to `list`.
template <class T>
void Append(std::vector<T>& list, const std::vector<T>& more) {
  // `list` and `more` must be different vectors, because insert may not read from the vector it
  // grows.
  list.insert(list.end(), more.begin(), more.end());
}

// Stands for a fixed list of resources. An option and the records it was applied to share one set
// object, so addURNs is const and keeps no state between runs.
class ResourcesSet final : public DependencySet {
 public:
  explicit ResourcesSet(std::vector<std::shared_ptr<Resource>> rs) : resources_(std::move(rs)) {}

  internal::Task<Error> addURNs(CallContext ctx, urnSet& urns,
                                const Resource* from) const override {
    for (const std::shared_ptr<Resource>& r : resources_) {
      if (r == nullptr) continue;
      if (Error err = co_await addDependency(ctx, urns, r, from)) co_return err;
    }
    co_return Error();
  }

 private:
  const std::vector<std::shared_ptr<Resource>> resources_;
};

// Holds the input unresolved; addURNs converts and awaits it on each run, so nothing waits while
// options are being built.
class ResourceArraySet final : public DependencySet {
 public:
  explicit ResourceArraySet(ResourceArrayInput input) : input_(std::move(input)) {}

  internal::Task<Error> addURNs(CallContext ctx, urnSet& urns,
                                const Resource* from) const override {
    if (input_.empty()) co_return Error();
    const ResourceArrayOutput out = input_.ToResourceArrayOutputWithContext(ctx);
    Awaited a = co_await AwaitChain(out.getState(), ctx);
    if (a.err) co_return a.err;
    // The list's own dependencies first: a list computed from other resources' outputs depends
    // on them, whether or not its value is known yet.
    for (const std::shared_ptr<Resource>& r : a.deps) {
      if (Error err = co_await addDependency(ctx, urns, r, from)) co_return err;
    }
    // An unknown value has no elements to read, but the dependencies added above remain: an
    // unknown list computed from `source` still yields the URN of `source`.
    if (!a.known) co_return Error();
    if (const auto* list = a.value.As<std::vector<std::shared_ptr<Resource>>>()) {
      for (const std::shared_ptr<Resource>& r : *list) {
        if (r == nullptr) continue;
        if (Error err = co_await addDependency(ctx, urns, r, from)) co_return err;
      }
    }
    co_return Error();
  }

 private:
  const ResourceArrayInput input_;
};

}  // namespace

std::shared_ptr<DependencySet> ResourcesDependencySet(std::vector<std::shared_ptr<Resource>> rs) {
  return std::make_shared<ResourcesSet>(std::move(rs));
}

std::shared_ptr<DependencySet> ResourceArrayDependencySet(ResourceArrayInput rs) {
  return std::make_shared<ResourceArraySet>(std::move(rs));
}

resourceOptions applyResourceOptions(const std::vector<ResourceOption>& opts) {
  resourceOptions record;
  for (const ResourceOption& o : opts) o.applyResourceOption(record);
  return record;
}

InvokeOptions applyInvokeOptions(const std::vector<InvokeOption>& opts) {
  InvokeOptions record;
  for (const InvokeOption& o : opts) o.applyInvokeOption(record);
  return record;
}

// ---- The options ------------------------------------------------------------------------------

ResourceOrInvokeOption Provider(std::shared_ptr<ProviderResource> provider) {
  return ResourceOrInvokeOption(
      [provider = std::move(provider)](resourceOptions* r, InvokeOptions* i) {
        // A null `r` means the option is being applied to an invoke, and `i` must then point to a
        // record. Version, PluginDownloadURL and Parent below choose the same way.
        if (r != nullptr) {
          r->Provider = provider;
          // Going through Providers keeps the null rule in one place: Provider(nullptr) clears the
          // `Provider` field but leaves the map's entries as they were.
          Providers({provider}).applyResourceOption(*r);
        } else {
          i->Provider = provider;
        }
      });
}

ResourceOption Providers(std::vector<std::shared_ptr<ProviderResource>> providers) {
  std::map<std::string, std::shared_ptr<ProviderResource>> by_package;
  for (std::shared_ptr<ProviderResource>& p : providers) {
    if (p == nullptr) continue;
    // std::move is a cast here; the pointer is taken by the assignment itself, after getPackage()
    // has been called through `p`.
    by_package[p->getPackage()] = std::move(p);
  }
  return ResourceOption([by_package = std::move(by_package)](resourceOptions& r) {
    // Merges by key: {aws: aws1, gcp: gcp} followed by an option with {aws: aws2} gives {aws:
    // aws2, gcp: gcp}.
    for (const auto& [pkg, p] : by_package) r.Providers[pkg] = p;
  });
}

ResourceOption URN_(std::string urn) {
  return ResourceOption([urn = std::move(urn)](resourceOptions& r) { r.URN = urn; });
}

ResourceOrInvokeOption Version(std::string version) {
  return ResourceOrInvokeOption(
      [version = std::move(version)](resourceOptions* r, InvokeOptions* i) {
        if (r != nullptr) {
          r->Version = version;
        } else {
          i->Version = version;
        }
      });
}

ResourceOrInvokeOption PluginDownloadURL(std::string url) {
  return ResourceOrInvokeOption([url = std::move(url)](resourceOptions* r, InvokeOptions* i) {
    if (r != nullptr) {
      r->PluginDownloadURL = url;
    } else {
      i->PluginDownloadURL = url;
    }
  });
}

ResourceOrInvokeOption Parent(std::shared_ptr<Resource> parent) {
  return ResourceOrInvokeOption([parent = std::move(parent)](resourceOptions* r, InvokeOptions* i) {
    if (r != nullptr) {
      r->Parent = parent;
    } else {
      i->Parent = parent;
    }
  });
}

ResourceOption DependsOn(std::vector<std::shared_ptr<Resource>> resources) {
  // The whole list becomes a single set, so DependsOn({a, b}) adds one entry to the record's
  // `DependsOn`, not two.
  return DependsOn({ResourcesDependencySet(std::move(resources))});
}

ResourceOption DependsOn(std::vector<std::shared_ptr<DependencySet>> sets) {
  return ResourceOption([sets = std::move(sets)](resourceOptions& r) {
    for (const std::shared_ptr<DependencySet>& s : sets) {
      // Dropping null sets here lets later code call addURNs on the entries without checking them.
      if (s != nullptr) r.DependsOn.push_back(s);
    }
  });
}

ResourceOption DependsOnInputs(ResourceArrayInput resources) {
  return DependsOn({ResourceArrayDependencySet(std::move(resources))});
}

ResourceOption Protect(bool protect) {
  return ResourceOption([protect](resourceOptions& r) { r.Protect = protect; });
}

ResourceOption Import(IDInput id) {
  std::optional<IDInput> import;
  if (!id.empty()) import = std::move(id);
  // Assigned even when there is no value, so Import(IDInput()) after Import(ID("old")) removes the
  // earlier ID.
  return ResourceOption([import = std::move(import)](resourceOptions& r) { r.Import = import; });
}

ResourceOption Aliases(std::vector<Alias> aliases) {
  return ResourceOption(
      [aliases = std::move(aliases)](resourceOptions& r) { Append(r.Aliases, aliases); });
}

ResourceOption Timeouts(CustomTimeouts timeouts) {
  // Assigning makes the optional present, even when all three strings are empty; a later Timeouts
  // replaces the whole record rather than merging it field by field.
  return ResourceOption(
      [timeouts = std::move(timeouts)](resourceOptions& r) { r.CustomTimeouts = timeouts; });
}

ResourceOption IgnoreChanges(std::vector<std::string> paths) {
  return ResourceOption(
      [paths = std::move(paths)](resourceOptions& r) { Append(r.IgnoreChanges, paths); });
}

ResourceOption ReplaceOnChanges(std::vector<std::string> paths) {
  return ResourceOption(
      [paths = std::move(paths)](resourceOptions& r) { Append(r.ReplaceOnChanges, paths); });
}

ResourceOption Transformations(std::vector<ResourceTransformation> transformations) {
  return ResourceOption([transformations = std::move(transformations)](resourceOptions& r) {
    Append(r.Transformations, transformations);
  });
}

ResourceOption AdditionalSecretOutputs(std::vector<std::string> names) {
  return ResourceOption(
      [names = std::move(names)](resourceOptions& r) { Append(r.AdditionalSecretOutputs, names); });
}

ResourceOption DeleteBeforeReplace(bool deleteBeforeReplace) {
  return ResourceOption(
      [deleteBeforeReplace](resourceOptions& r) { r.DeleteBeforeReplace = deleteBeforeReplace; });
}

ResourceOption RetainOnDelete(bool retain) {
  return ResourceOption([retain](resourceOptions& r) { r.RetainOnDelete = retain; });
}

// A null resource clears what an earlier DeletedWith set.
ResourceOption DeletedWith(std::shared_ptr<Resource> resource) {
  return ResourceOption(
      [resource = std::move(resource)](resourceOptions& r) { r.DeletedWith = resource; });
}

}  // namespace kestro
