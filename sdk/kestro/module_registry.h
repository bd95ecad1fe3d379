// The module and package registries: how resources of generated classes are rebuilt from the
// resource references the engine sends back.
//
// At start-up every generated package enters one `ResourceModule` per module it defines and, if
// it holds the provider class, one `ResourcePackage`, each with the package's version. Output
// unmarshalling (unmarshal_output.h) looks a reference's type up here, by the version the
// reference asks for, and lets the object found rebuild the resource.
//
//   class S3Module final : public kestro::ResourceModule {
//    public:
//     explicit S3Module(kestro::semver::Version v) : version_(std::move(v)) {}
//     kestro::semver::Version Version() const override { return version_; }
//     kestro::ConstructedResource Construct(kestro::Context& ctx, const std::string& name,
//                                           const std::string& type,
//                                           const std::string& urn) const override;
//    private:
//     kestro::semver::Version version_;
//   };
//   kestro::RegisterResourceModule("aws", "s3/bucket", std::make_shared<S3Module>(version));
//
// Lifetime and locking: the two registries live for the whole process and only ever grow. Each
// has its own reader-writer lock (see internal/versioned_map.h): registration takes it
// exclusively, lookups shared, and no module code runs while it is held.
#ifndef KESTRO_KESTRO_MODULE_REGISTRY_H_
#define KESTRO_KESTRO_MODULE_REGISTRY_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/semver/semver.h"
#include "common/util/errors.h"
#include "kestro/internal/versioned_map.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Context;
class ProviderResource;
class Resource;

// Anything registered under a version.
class Versioned {
 public:
  virtual ~Versioned() = default;
  // The version the object was registered with. Must not change while it is registered.
  virtual semver::Version Version() const = 0;
};

// What `ResourceModule::Construct` gives: the rebuilt resource and the error of its
// registration. The resource may be present even when `err` is (the object was made, but
// registering it failed); callers that see an error drop the object.
struct ConstructedResource {
  // The rebuilt resource; null when it could not be made.
  std::shared_ptr<Resource> resource;
  // The error of making or registering it; empty on success.
  Error err;
};

// What `ResourcePackage::ConstructProvider` gives; as for ConstructedResource.
struct ConstructedProvider {
  // The rebuilt provider; null when it could not be made.
  std::shared_ptr<ProviderResource> resource;
  // The error of making or registering it; empty on success.
  Error err;
};

// Rebuilds resources of the types of one module of a package.
class ResourceModule : public Versioned {
 public:
  // A new resource object of type `type` (a type token of this module) named `name`, that stands
  // for the registered resource `urn`; an unknown type is the error "unknown resource type: %s".
  // Called from whichever task unmarshals a reference, concurrently; must not block.
  virtual ConstructedResource Construct(Context& ctx, const std::string& name,
                                        const std::string& type, const std::string& urn) const = 0;
};

// Rebuilds the provider resources of one package.
class ResourcePackage : public Versioned {
 public:
  // A new provider object of type `type` ("kestro:providers:" + the package) named `name`, that
  // stands for the registered provider `urn`; any other type is the error
  // "unknown provider type: %s". Called concurrently, like ResourceModule::Construct.
  virtual ConstructedProvider ConstructProvider(Context& ctx, const std::string& name,
                                                const std::string& type,
                                                const std::string& urn) const = 0;
};

// The registry of resource modules, keyed by `moduleKey` ("aws:s3/bucket").
KESTRO_RUNTIME_EXPORT versionedMap<std::shared_ptr<const ResourceModule>>& resourceModules();
// The registry of resource packages, keyed by package name ("aws").
KESTRO_RUNTIME_EXPORT versionedMap<std::shared_ptr<const ResourcePackage>>& resourcePackages();

// The key of a module in `resourceModules`: "%s:%s" of the package and module names.
KESTRO_RUNTIME_EXPORT std::string moduleKey(std::string_view pkg, std::string_view mod);

// Stores `module` in `resourceModules` under moduleKey(pkg, mod).
// REQUIRES: `module` is not null and no module of an equal version is registered under that key
// (a contract failure with "existing registration for %v: %s": registration happens at start-up
// from generated code, so a duplicate is a programming error).
KESTRO_RUNTIME_EXPORT void RegisterResourceModule(std::string_view pkg, std::string_view mod,
                                                  std::shared_ptr<const ResourceModule> module);

// Stores `pkg` in `resourcePackages` under `name`; REQUIRES as for RegisterResourceModule.
KESTRO_RUNTIME_EXPORT void RegisterResourcePackage(std::string_view name,
                                                   std::shared_ptr<const ResourcePackage> pkg);

// ---- Start-up of generated packages ------------------------------------------------------------
//
// A generated module enters its start-up routine (the registration of its types, modules and
// package) from a static initialiser of its library; the run driver's start-up runs every routine
// once, after the value families, in the order of their names ("aws" before "aws/s3" before
// "metaprovider"), so the order does not depend on the order of static initialisation.
//
//   const bool kRegistered = (kestro::AddPackageStartUp("aws/s3", &RegisterS3), true);

// Adds the routine `fn` named `name`. REQUIRES: called before `RunPackageStartUps`, with a name
// not added before.
KESTRO_RUNTIME_EXPORT void AddPackageStartUp(std::string_view name, void (*fn)());
// Runs every routine added so far, once, on the calling task; later calls do nothing.
KESTRO_RUNTIME_EXPORT void RunPackageStartUps();

}  // namespace kestro

#endif  // KESTRO_KESTRO_MODULE_REGISTRY_H_
