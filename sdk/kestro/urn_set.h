// urnSet: a set of URN strings (the dependencies of a registration or of one property).
#ifndef KESTRO_KESTRO_URN_SET_H_
#define KESTRO_KESTRO_URN_SET_H_

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestro/families.h"

namespace kestro {

class urnSet {
 public:
  void add(const URN& urn) { members_.insert(std::string(std::string_view(urn))); }
  bool has(const URN& urn) const { return members_.count(std::string(std::string_view(urn))) > 0; }
  void union_(const urnSet& other) {
    members_.insert(other.members_.begin(), other.members_.end());
  }
  size_t size() const { return members_.size(); }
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
    std::vector<std::string> sorted(members_.begin(), members_.end());
    std::sort(sorted.begin(), sorted.end());
    return std::vector<URN>(sorted.begin(), sorted.end());
  }

 private:
  std::unordered_set<std::string> members_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_URN_SET_H_
