// Resources: the abstract interfaces every resource object implements.
//
// A resource class (generated for each cloud or component type) derives from exactly one of the
// three states of resource_state.h (`ResourceState` for components, `CustomResourceState`,
// `ProviderResourceState`), which implement these interfaces, and adds one output field per
// property. Resources are held by `std::shared_ptr` and compared by identity.
//
//   class Bucket : public kestro::CustomResourceState {
//    public:
//     kestro::StringOutput Arn;
//     static kestro::TypeDecl KestroDescribe();  // lists Arn with its tag `kestro:"arn"`
//   };
#ifndef KESTRO_KESTRO_RESOURCE_H_
#define KESTRO_KESTRO_RESOURCE_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro/families.h"
#include "kestro/resource_output.h"
#include "kestro/transformation.h"  // complete records wherever a transformation is copied

namespace kestro {

class ProviderResource;
class ResourceState;

// A function that may rewrite the inputs and options of a resource before it is registered:
// returns the new inputs and options, or nothing to leave the resource unchanged.
using ResourceTransformation =
    std::function<std::optional<ResourceTransformationResult>(const ResourceTransformationArgs&)>;

// Every resource. A resource made with std::make_shared can hand out a shared handle on itself
// (`shared_from_this`), as a method of a component needs for its `__self__`.
class Resource : public std::enable_shared_from_this<Resource> {
 public:
  virtual ~Resource() = default;

  // The URN output; the null output until registration has created it.
  virtual URNOutput URN() const = 0;
  // Records a resource registered with this one as its parent (a set: twice keeps one).
  virtual void addChild(std::shared_ptr<Resource> child) = 0;
  // Appends a transformation (only from the task running the program body).
  virtual void addTransformation(ResourceTransformation t) = 0;
  // The URNs of the resource's aliases, as registration resolved them; empty before registration.
  virtual std::vector<URNOutput> getAliases() const = 0;
  // The children in no particular order.
  virtual std::vector<std::shared_ptr<Resource>> getChildren() const = 0;
  // The name the resource was registered with; empty before registration.
  virtual std::string getName() const = 0;
  // Where the resource's provider plug-in downloads from, as registration chose; empty for the
  // default.
  virtual std::string getPluginDownloadURL() const = 0;
  // The provider of the resource itself, or null.
  virtual std::shared_ptr<ProviderResource> getProvider() const = 0;
  // The providers, by package name, that children inherit.
  virtual std::map<std::string, std::shared_ptr<ProviderResource>> getProviders() const = 0;
  // The resource's transformations followed by those inherited from its parent.
  virtual std::vector<ResourceTransformation> getTransformations() const = 0;
  // The provider version the resource was registered with; empty for the default.
  virtual std::string getVersion() const = 0;
  // Whether a component resource is itself a dependency of what depends on it (a remote
  // component, or one registered under an existing URN), not only through its children.
  virtual bool keepDependency() const = 0;
  // Makes keepDependency() true.
  virtual void setKeepDependency() = 0;

  // The state behind the interfaces, which registration fills.
  virtual ResourceState& state() = 0;
  virtual const ResourceState& state() const = 0;
};

// A component resource has exactly the operations of every resource.
using ComponentResource = Resource;

// A resource managed by a provider: it has a provider-assigned ID.
class CustomResource : public virtual Resource {
 public:
  // The provider-assigned ID; unknown until the resource has been created (and during a preview of
  // its creation).
  virtual IDOutput ID() const = 0;
};

// A provider: a custom resource that serves one package.
class ProviderResource : public virtual CustomResource {
 public:
  // The package this provider serves (the part of its type token after "kestro:providers:").
  virtual std::string getPackage() const = 0;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_RESOURCE_H_
