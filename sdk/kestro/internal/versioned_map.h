// A thread-safe registry of versioned entries: several versions per key, looked up by the
// semantic-version rules that resource references follow.
//
// The resource module and package registries are instances of it: generated packages `Store`
// their objects at start-up, and every task that rebuilds a resource from a reference `Load`s
// one, concurrently.
//
// Lookup rules for a requested version V:
//   - V equal to `nullVersion` (0.0.0) asks for any version: the highest entry of the key.
//   - Otherwise an entry equal to V (precedence, so build identifiers are ignored) is the answer;
//     failing that, the highest entry of V's major version, even if it is below V. Entries of
//     other major versions are never returned.
// So with 5.0.0 and 5.2.0 stored, 5.1.0 finds 5.2.0, 5.0.0 finds 5.0.0, no version finds 5.2.0
// and 4.0.0 or 6.0.0 find nothing.
//
// Locking: one reader-writer lock per map; `Store` takes it exclusively, `Load` shared. Entries'
// `Version()` is called once, in `Store`, before the lock is taken: no entry code runs under the
// lock, and an entry is filed under the version it had when it was stored.
//
// Example:
//   versionedMap<std::shared_ptr<const ResourceModule>> modules;
//   if (Error err = modules.Store("aws:s3/bucket", module)) contract::Failf("%v", err);
//   std::optional<std::shared_ptr<const ResourceModule>> m =
//       modules.Load("aws:s3/bucket", semver::Version(5, 1, 0));
#ifndef KESTRO_KESTRO_INTERNAL_VERSIONED_MAP_H_
#define KESTRO_KESTRO_INTERNAL_VERSIONED_MAP_H_

#include <concepts>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/semver/semver.h"
#include "common/util/contract/contract.h"
#include "common/util/errors.h"

namespace kestro {

// The zero version 0.0.0 without pre-release or build identifiers. A requested version equal to
// it means "any version".
inline constinit const semver::Version nullVersion;

// What a `versionedMap` holds: a value with a `Version()` member (a value-semantic handle), or a
// pointer-like handle whose target has one (`std::shared_ptr<const ResourceModule>`).
template <class E>
concept VersionedEntry = std::copyable<E> &&(
    requires(const E& e) {
      { e.Version() } -> std::convertible_to<semver::Version>;
    } ||
    requires(const E& e) {
      { e->Version() } -> std::convertible_to<semver::Version>;
    });

template <VersionedEntry E>
class versionedMap {
 public:
  versionedMap() = default;
  versionedMap(const versionedMap&) = delete;
  versionedMap& operator=(const versionedMap&) = delete;

  // Adds `entry` to the versions registered under `key`. Fails with "existing registration for
  // %v: %s" (the key, `entry`'s version in its text form) and stores nothing when the key already
  // has an entry of equal version; several different versions of one key coexist.
  // REQUIRES: a pointer-like `entry` is not null.
  [[nodiscard]] Error Store(std::string_view key, E entry) {
    if constexpr (requires { entry == nullptr; }) {
      util::contract::Requiref(entry != nullptr, "entry", "a versioned entry must not be null");
    }
    semver::Version version = VersionOf(entry);
    std::unique_lock lock(mu_);
    auto it = versions_.find(key);
    if (it == versions_.end()) it = versions_.emplace(std::string(key), std::vector<Slot>()).first;
    for (const Slot& slot : it->second) {
      if (slot.version == version) {
        return Errorf("existing registration for %v: %s", key, version);
      }
    }
    it->second.push_back(Slot{std::move(version), std::move(entry)});
    return Error();
  }

  // The entry registered under `key` that best matches `version` by the rules at the top of this
  // file, or nothing (not found) when the key has no entry those rules consider.
  std::optional<E> Load(std::string_view key, const semver::Version& version) const {
    std::shared_lock lock(mu_);
    const auto it = versions_.find(key);
    if (it == versions_.end()) return std::nullopt;
    // The wildcard skips the exact match: an entry stored as 0.0.0 must not shadow higher ones.
    const bool any = version == nullVersion;
    const Slot* best = nullptr;
    for (const Slot& slot : it->second) {
      if (!any) {
        if (slot.version.Major() != version.Major()) continue;
        if (slot.version == version) return slot.entry;
      }
      // Among equal versions the later entry would win; `Store` never keeps two.
      if (best == nullptr || !(slot.version < best->version)) best = &slot;
    }
    if (best == nullptr) return std::nullopt;
    return best->entry;
  }

  // Every key with the versions registered under it, in key order and registration order.
  std::vector<std::pair<std::string, semver::Version>> Entries() const {
    std::shared_lock lock(mu_);
    std::vector<std::pair<std::string, semver::Version>> out;
    for (const auto& [key, slots] : versions_) {
      for (const Slot& slot : slots) out.emplace_back(key, slot.version);
    }
    return out;
  }

 private:
  struct Slot {
    semver::Version version;
    E entry;
  };

  static semver::Version VersionOf(const E& entry) {
    if constexpr (requires { entry.Version(); }) {
      return entry.Version();
    } else {
      return entry->Version();
    }
  }

  mutable std::shared_mutex mu_;
  // Entries in registration order, per key.
  std::map<std::string, std::vector<Slot>, std::less<>> versions_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_INTERNAL_VERSIONED_MAP_H_
