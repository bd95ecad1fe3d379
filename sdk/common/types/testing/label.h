// Test-only: a named string type, as the value families declare theirs, for tests that need a
// named form of std::string.
#ifndef KESTRO_COMMON_TYPES_TESTING_LABEL_H_
#define KESTRO_COMMON_TYPES_TESTING_LABEL_H_

#include <string>
#include <string_view>
#include <utility>

#include "common/types/type.h"

namespace kestro::test_types {

class Label {
 public:
  using representation_type = std::string;
  Label() = default;
  explicit Label(std::string s) : s_(std::move(s)) {}
  operator std::string_view() const { return s_; }  // NOLINT(google-explicit-constructor)
  bool operator==(const Label&) const = default;
  static TypeDecl KestroDescribe() { return NamedScalarDecl<Label, std::string>("test.Label"); }

 private:
  std::string s_;
};

}  // namespace kestro::test_types

#endif  // KESTRO_COMMON_TYPES_TESTING_LABEL_H_
