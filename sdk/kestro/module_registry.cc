#include "kestro/module_registry.h"

#include <map>
#include <mutex>
#include <string>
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

namespace {

// The routines by name. Written by static initialisers (one thread, before main) and read once by
// the start-up, which runs after them; the mutex keeps a late addition from a dynamically loaded
// library well-defined.
struct StartUps {
  std::mutex mu;
  std::map<std::string, void (*)(), std::less<>> routines;
  bool ran = false;
};

StartUps& startUps() {
  static auto* const s = new StartUps();
  return *s;
}

}  // namespace

void AddPackageStartUp(std::string_view name, void (*fn)()) {
  StartUps& s = startUps();
  std::lock_guard lock(s.mu);
  contract::Requiref(!s.ran, "name", "the start-up of %s was added after start-up ran", name);
  const bool added = s.routines.emplace(std::string(name), fn).second;
  contract::Requiref(added, "name", "the start-up of %s was added twice", name);
}

void RunPackageStartUps() {
  StartUps& s = startUps();
  std::map<std::string, void (*)(), std::less<>> routines;
  {
    std::lock_guard lock(s.mu);
    if (s.ran) return;
    s.ran = true;
    routines = s.routines;
  }
  for (const auto& [name, fn] : routines) fn();
}

}  // namespace kestro
