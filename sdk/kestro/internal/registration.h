// What registration keeps while a registration is in flight, and the prepared request contents.
// Shared by registrations, reads and method calls; not part of the public API.
#ifndef KESTRO_KESTRO_INTERNAL_REGISTRATION_H_
#define KESTRO_KESTRO_INTERNAL_REGISTRATION_H_

#include <google/protobuf/struct.pb.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/resource/property_map.h"
#include "kestro/any_output.h"
#include "kestro/internal/call_arena.h"
#include "kestro/resource.h"
#include "kestro/resource.pb.h"

namespace kestro::internal {

// A registration's outputs by property name, in name order. A resource has a handful, and
// thousands of registrations wait at once in a large program: one sorted array, not a node each.
class outputsByName {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<OutputState>>;
  // Sets the output of `name`, replacing an earlier one of that name.
  void set(std::string name, std::shared_ptr<OutputState> out) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name, before);
    if (it != entries_.end() && it->first == name) {
      it->second = std::move(out);
    } else {
      entries_.emplace(it, std::move(name), std::move(out));
    }
  }
  void reserve(size_t n) { entries_.reserve(n); }
  bool has(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name, before);
    return it != entries_.end() && it->first == name;
  }
  std::vector<Entry>::iterator begin() { return entries_.begin(); }
  std::vector<Entry>::iterator end() { return entries_.end(); }

 private:
  static bool before(const Entry& e, std::string_view name) { return e.first < name; }

  std::vector<Entry> entries_;
};

// The outputs of one registration (or read) in flight and what the resource's state records.
struct registrationState {
  AnyOutput rawOutputs;
  // One entry per output field by property name, plus "urn" and, for custom resources, "id".
  outputsByName outputs;
  // What preparing the inputs reads of the resource's state, copied so that it is read without
  // the state's lock (the version and the plugin download URL it reads from the options).
  std::shared_ptr<ProviderResource> provider;
  std::string name;
};

// The options of a request that most registrations leave at their defaults. Thousands of
// prepared registrations wait for the wire at once, so they live behind one pointer that stays
// null while every one of them is empty.
struct rareInputs {
  // Package → provider reference; only for components and remote components.
  std::optional<std::map<std::string, std::string>> providers;
  std::string importID;
  std::optional<kestrorpc::RegisterResourceRequest::CustomTimeouts> customTimeouts;
  std::vector<std::string> ignoreChanges;
  std::vector<kestrorpc::Alias> aliases;
  std::vector<std::string> additionalSecretOutputs;
  std::string version;
  std::string pluginDownloadURL;
  std::vector<std::string> replaceOnChanges;
  std::string deletedWith;

  bool empty() const {
    return !providers && importID.empty() && !customTimeouts && ignoreChanges.empty() &&
           aliases.empty() && additionalSecretOutputs.empty() && version.empty() &&
           pluginDownloadURL.empty() && replaceOnChanges.empty() && deletedWith.empty();
  }
};

// The prepared contents of a request.
struct resourceInputs {
  std::string parent;
  std::vector<std::string> deps;  // unique, sorted
  std::string provider;
  // The properties as values; their wire form is built only when the request is (see
  // ContextState::wireProperties), so a registration waiting for the wire holds one copy.
  resource::PropertyMap resolvedProps;
  // Each property's dependencies as positions in `deps`, sorted by property name and then by
  // position (so each property's URNs are in ascending order); a property that depends on
  // nothing has one entry with kNoDependency. Every property's URN is one of `deps`, so a URN is
  // held once however many properties depend on it.
  static constexpr uint32_t kNoDependency = UINT32_MAX;
  std::vector<std::pair<std::string, uint32_t>> propertyDeps;
  // Null when every rare option is at its default.
  std::unique_ptr<rareInputs> rare;
  bool protect = false;
  bool deleteBeforeReplace = false;
  bool retainOnDelete = false;

  // The rare options, made on first use.
  rareInputs& rareOptions() {
    if (!rare) rare = std::make_unique<rareInputs>();
    return *rare;
  }
};

// What the engine answered for a registration (or a lookup, or a read): the URN, the ID, the
// output properties and the per-property dependency URNs.
struct registrationAnswer {
  std::string urn;
  std::string id;
  // The output properties, or null when the answer has none. They are read where they were
  // parsed, not copied: they live in `arena` (a registration's response) or in `ownObject`.
  const google::protobuf::Struct* object = nullptr;
  std::map<std::string, std::vector<std::string>> propertyDependencies;
  CallArena arena;
  std::unique_ptr<google::protobuf::Struct> ownObject;

  // Makes `s` the answer's own output properties.
  void setObject(google::protobuf::Struct&& s) {
    ownObject = std::make_unique<google::protobuf::Struct>(std::move(s));
    object = ownObject.get();
  }
};

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_REGISTRATION_H_
