#include "kestro/module_registry.h"

#include <utility>

#include "common/util/contract/contract.h"
#include "common/util/sprintf.h"

namespace kestro {

namespace contract = util::contract;

// Function-local statics: generated packages register from their own start-up code, whose order
// against this file's initialisation is not defined.
versionedMap<std::shared_ptr<const ResourceModule>>& resourceModules() {
  static auto* const modules = new versionedMap<std::shared_ptr<const ResourceModule>>();
  return *modules;
}

versionedMap<std::shared_ptr<const ResourcePackage>>& resourcePackages() {
  static auto* const packages = new versionedMap<std::shared_ptr<const ResourcePackage>>();
  return *packages;
}

std::string moduleKey(std::string_view pkg, std::string_view mod) {
  return Sprintf("%s:%s", pkg, mod);
}

void RegisterResourceModule(std::string_view pkg, std::string_view mod,
                            std::shared_ptr<const ResourceModule> module) {
  if (Error err = resourceModules().Store(moduleKey(pkg, mod), std::move(module))) {
    contract::Failf("%v", err);
  }
}

void RegisterResourcePackage(std::string_view name, std::shared_ptr<const ResourcePackage> pkg) {
  if (Error err = resourcePackages().Store(name, std::move(pkg))) contract::Failf("%v", err);
}

}  // namespace kestro
