// The error of a value that does not have the type its destination needs.
#ifndef KESTRO_COMMON_ENCODING_TYPE_ERROR_H_
#define KESTRO_COMMON_ENCODING_TYPE_ERROR_H_

#include <string>
#include <string_view>

#include "common/util/errors.h"

namespace kestro::encoding {

// A well-formed document holds a value of the wrong type for where it goes: a YAML scalar whose
// explicit tag its text does not match (`!!int abc`), a collection used as a mapping key, or a
// value that a typed destination cannot take. Readers return these unchanged, so callers can tell
// them from syntax errors with `err.As<encoding::TypeError>()`.
class TypeError final : public ErrorDetail {
 public:
  // The error with the text `message`.
  explicit TypeError(std::string message) : ErrorDetail(std::move(message)) {}
  std::string_view type_name() const override { return "*encoding.TypeError"; }
};

// An error with a TypeError detail and the given message.
[[nodiscard]] inline Error NewTypeError(std::string message) {
  return Error::Make<TypeError>(std::move(message));
}

}  // namespace kestro::encoding

#endif  // KESTRO_COMMON_ENCODING_TYPE_ERROR_H_
