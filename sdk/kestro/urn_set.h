// urnSet: a set of URN strings (the dependencies of a registration or of one property).
#ifndef KESTRO_KESTRO_URN_SET_H_
#define KESTRO_KESTRO_URN_SET_H_

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/families.h"

namespace kestro {

// A set of URN strings; each URN is held once.
// A registration depends on a handful of URNs, so the members are one sorted array rather than
// a node each; adding is a search and an insertion.
class urnSet {
 public:
  // Adds `urn` (adding it twice keeps one).
  void add(const URN& urn) {
    const std::string_view u(urn);
    auto it = std::lower_bound(members_.begin(), members_.end(), u);
    if (it == members_.end() || *it != u) members_.emplace(it, u);
  }
  bool has(const URN& urn) const {
    return std::binary_search(members_.begin(), members_.end(), std::string_view(urn));
  }
  // Adds every member of `other`.
  void union_(const urnSet& other) {
    if (&other == this || other.members_.empty()) return;
    if (members_.empty()) {
      members_ = other.members_;
      return;
    }
    std::vector<std::string> merged;
    merged.reserve(members_.size() + other.members_.size());
    std::set_union(std::make_move_iterator(members_.begin()),
                   std::make_move_iterator(members_.end()), other.members_.begin(),
                   other.members_.end(), std::back_inserter(merged));
    members_ = std::move(merged);
  }
  // The number of members.
  size_t size() const { return members_.size(); }
  // Whether there are no members.
  bool empty() const { return members_.empty(); }
  // The members in no defined order.
  std::vector<URN> values() const { return sortedValues(); }
  // The members sorted ascending, byte by byte.
  std::vector<URN> sortedValues() const {
    std::vector<URN> out;
    out.reserve(members_.size());
    for (const std::string& m : members_) out.emplace_back(m);
    return out;
  }
  // The members sorted ascending, byte by byte, moved out; the set is left empty.
  std::vector<std::string> takeSorted() { return std::exchange(members_, {}); }

 private:
  std::vector<std::string> members_;  // sorted, unique
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_URN_SET_H_
