// The errors of the record mapper: one failure per field, gathered into one mapping error.
//
// Example:
//   Encoded out = Unmap(value);
//   if (const MappingError* m = out.error.As<MappingError>()) {
//     for (const Error& failure : m->Failures()) {
//       if (const FieldError* f = failure.As<FieldError>()) Report(f->Field(), f->Reason());
//     }
//   }
#ifndef KESTRO_COMMON_UTIL_MAPPER_ERRORS_H_
#define KESTRO_COMMON_UTIL_MAPPER_ERRORS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types/type.h"
#include "common/util/errors.h"
#include "kestro_mapper_export.h"

namespace kestro::util::mapper {

// Every failure of one encoding, in the order they arose. Its message is "%d failures decoding:"
// with the count, then per failure "\n\t%v: %v" with the field and reason of a FieldError, or
// "\n\t%v" with the message of any other error. The failures are the errors it wraps, so `Is` and
// `As` reach them.
class KESTRO_MAPPER_EXPORT MappingError final : public ErrorDetail {
 public:
  // The error holding `failures`, in order, described by the message above.
  explicit MappingError(std::vector<kestro::Error> failures);

  // The failures, in order.
  std::span<const kestro::Error> Failures() const { return wrapped(); }
  // The message above.
  const std::string& Error() const { return message(); }
  std::string_view type_name() const override { return "*mapper.mappingError"; }

 private:
  // Describes the failures before they move into the base (argument order is unspecified).
  MappingError(std::string message, std::vector<kestro::Error>& failures);
  static std::string Describe(const std::vector<kestro::Error>& failures);
};

// A mapping error holding the failures of `base` (a mapping error, or success) followed by
// `failure`. Errors are immutable, so adding a failure makes a new error.
// REQUIRES: `failure` is present; `base` is success or holds a MappingError.
[[nodiscard]] KESTRO_MAPPER_EXPORT kestro::Error AddFailure(const kestro::Error& base,
                                                            kestro::Error failure);

// A failure that concerns one field: the field's key and the reason.
class FieldError : public ErrorDetail {
 public:
  using ErrorDetail::ErrorDetail;
  // The key of the field that failed.
  virtual const std::string& Field() const = 0;
  // Why it failed.
  virtual const std::string& Reason() const = 0;
  // The message.
  const std::string& Error() const { return message(); }
};

// A required field that has no value. Its message and reason are `Message`.
class KESTRO_MAPPER_EXPORT MissingError final : public FieldError {
 public:
  // Message: "Missing required field '%v' on '%v'" with `fld` and `type`.
  MissingError(const kestro::Type* type, std::string fld);

  const kestro::Type* Type;  // the record's type
  const std::string Fld;     // the field's key
  // The message, which is also the reason.
  const std::string Message;

  const std::string& Field() const override { return Fld; }
  const std::string& Reason() const override { return Message; }
  std::string_view type_name() const override { return "*mapper.MissingError"; }
};

}  // namespace kestro::util::mapper

#endif  // KESTRO_COMMON_UTIL_MAPPER_ERRORS_H_
