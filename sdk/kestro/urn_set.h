// urnSet: a set of URN strings (the dependencies of a registration or of one property).
#ifndef KESTRO_KESTRO_URN_SET_H_
#define KESTRO_KESTRO_URN_SET_H_

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kestro/families.h"

namespace kestro {

// A set of URN strings; each URN is held once.
class urnSet {
 public:
  // Adds `urn` (adding it twice keeps one).
  void add(const URN& urn) { members_.insert(std::string(std::string_view(urn))); }
  // Whether `urn` is a member.
  bool has(const URN& urn) const { return members_.find(std::string_view(urn)) != members_.end(); }
  // Adds every member of `other`.
  void union_(const urnSet& other) {
    members_.insert(other.members_.begin(), other.members_.end());
  }
  // The number of members.
  size_t size() const { return members_.size(); }
  // Whether there are no members.
  bool empty() const { return members_.empty(); }
  // The members in no defined order.
  std::vector<URN> values() const {
    std::vector<URN> out;
    out.reserve(members_.size());
    for (const std::string& m : members_) out.emplace_back(m);
    return out;
  }
  // The members sorted ascending, byte by byte.
  std::vector<URN> sortedValues() const {
    std::vector<URN> sorted = values();
    std::sort(sorted.begin(), sorted.end(),
              [](const URN& a, const URN& b) { return std::string_view(a) < std::string_view(b); });
    return sorted;
  }

 private:
  // Looks members up by view, without building a string.
  struct viewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, viewHash, std::equal_to<>> members_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_URN_SET_H_
