/*
 * Implements error values as shared pointers to immutable details, where a null pointer is
 * success. Lookups walk the tree of wrapped errors, and the builders decide what goes into it:
 * formatting keeps the operands of %w, and combining flattens its inputs into one list. Copying an
 * Error shares its detail, so identity survives wrapping.
 */
#include "common/util/errors.h"

namespace kestro {
namespace {
// Message returns a reference, so success needs a string that outlives the call.
const std::string kNoMessage;
}  // namespace

const std::string& Error::Message() const { return detail_ ? detail_->message() : kNoMessage; }

std::string_view Error::TypeName() const { return detail_ ? detail_->type_name() : "<nil>"; }

std::span<const Error> Error::Unwrap() const {
  return detail_ ? detail_->wrapped() : std::span<const Error>();
}

bool Error::Is(const Error& target) const {
  if (!detail_ || !target.detail_) return !detail_ && !target.detail_;
  if (detail_ == target.detail_) return true;
  for (const Error& inner : detail_->wrapped()) {
    if (inner.Is(target)) return true;
  }
  return false;
}

CombinedError::CombinedError(std::vector<Error> members)
    : CombinedError(Describe(members), members) {}

CombinedError::CombinedError(std::string message, std::vector<Error>& members)
    : ErrorDetail(std::move(message), std::move(members)) {}

std::string CombinedError::Describe(const std::vector<Error>& members) {
  if (members.size() == 1) return Sprintf("1 error occurred:\n\t* %s\n\n", members[0].Message());
  std::string items;
  for (const Error& e : members) {
    // Each item starts with "* ", so items is non-empty after the first member whatever its
    // message is.
    if (!items.empty()) items += "\n\t";
    items += Sprintf("* %s", e.Message());
  }
  return Sprintf("%d errors occurred:\n\t%s\n\n", members.size(), items);
}

Error NewError(std::string message) { return Error::Make<ErrorDetail>(std::move(message)); }

Error Wrap(const Error& inner, std::string_view message) {
  // Errorf always gives a present error, so success must be returned before it.
  if (!inner) return Error();
  return Errorf("%s: %w", message, inner);
}

Error AppendErrors(const Error& base, std::span<const Error> more) {
  std::vector<Error> members;
  auto add = [&members](const Error& e) {
    if (!e) return;
    // Only the outermost detail is tested: a combined error wrapped under another message stays
    // one member.
    if (const auto* combined = dynamic_cast<const CombinedError*>(e.detail())) {
      members.insert(members.end(), combined->members().begin(), combined->members().end());
    } else {
      members.push_back(e);
    }
  };
  add(base);
  for (const Error& e : more) add(e);
  if (members.empty()) return Error();
  return Error::Make<CombinedError>(std::move(members));
}

namespace errors_internal {

Error MakeFormatted(std::string message, std::span<const sprintf_internal::FormatArg> args,
                    const std::vector<size_t>& wrapped) {
  std::vector<Error> inner;
  for (size_t index : wrapped) {
    // An operand that is no error, or is success, is left out of the wrapped list.
    const Error* e = args[index].error;
    if (e != nullptr && *e) inner.push_back(*e);
  }
  return Error::Make<ErrorDetail>(std::move(message), std::move(inner));
}

}  // namespace errors_internal
}  // namespace kestro
