/*
 * Builds the mapper's error values, each with its message fixed at construction. Adding a failure
 * copies the earlier ones into a new mapping error, so the base stays unchanged.
 */
#include "common/util/mapper/errors.h"

#include "common/util/contract/contract.h"

namespace kestro::util::mapper {

namespace {
std::string MissingMessage(const kestro::Type* type, const std::string& fld) {
  return Sprintf("Missing required field '%v' on '%v'", fld, type);
}
}  // namespace

MappingError::MappingError(std::vector<kestro::Error> failures)
    : MappingError(Describe(failures), failures) {}

MappingError::MappingError(std::string message, std::vector<kestro::Error>& failures)
    : ErrorDetail(std::move(message), std::move(failures)) {}

std::string MappingError::Describe(const std::vector<kestro::Error>& failures) {
  std::string out = Sprintf("%d failures decoding:", failures.size());
  for (const kestro::Error& failure : failures) {
    // As also looks into wrapped errors, so a failure that wraps a FieldError is listed by that
    // field.
    if (const FieldError* f = failure.As<FieldError>()) {
      out += Sprintf("\n\t%v: %v", f->Field(), f->Reason());
    } else {
      out += Sprintf("\n\t%v", failure);
    }
  }
  return out;
}

kestro::Error AddFailure(const kestro::Error& base, kestro::Error failure) {
  contract::Requiref(static_cast<bool>(failure), "failure", "must be an error");
  std::vector<kestro::Error> failures;
  if (base) {
    // The cast tests the detail itself, where As would also accept an error that merely wraps a
    // mapping error.
    const auto* m = dynamic_cast<const MappingError*>(base.detail());
    contract::Requiref(m != nullptr, "base", "must be a mapping error, not %v", base);
    failures.assign(m->Failures().begin(), m->Failures().end());
  }
  failures.push_back(std::move(failure));
  return kestro::Error::Make<MappingError>(std::move(failures));
}

// The base is initialised first, so the message is built from fld before fld is moved into Fld.
MissingError::MissingError(const kestro::Type* type, std::string fld)
    : FieldError(MissingMessage(type, fld)), Type(type), Fld(std::move(fld)), Message(message()) {}

}  // namespace kestro::util::mapper
