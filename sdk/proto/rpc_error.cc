/*
 * Turns a finished gRPC status into the program's error type: `StatusToError` filters out OK, and
 * the error it builds words its message with `CodeName`.
 */
#include "proto/rpc_error.h"

#include <array>
#include <utility>

#include "common/util/sprintf.h"

namespace kestrorpc {

std::string CodeName(grpc::StatusCode code) {
  // Indexed by the code's number, which gRPC fixes across every language.
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  const int number = static_cast<int>(code);
  // Checked before indexing: 16 gives "Unauthenticated", while 17 and -1 fall through to the
  // numbered form.
  if (number >= 0 && number < static_cast<int>(kNames.size())) {
    return std::string(kNames[number]);
  }
  return kestro::Sprintf("Code(%d)", number);
}

// The base is initialised before the members, so the message is formatted from `description`
// before the move empties it.
RpcError::RpcError(grpc::StatusCode code, std::string description)
    : kestro::ErrorDetail(
          kestro::Sprintf("rpc error: code = %s desc = %s", CodeName(code), description)),
      code_(code),
      description_(std::move(description)) {}

kestro::Error StatusToError(const grpc::Status& status) {
  if (status.ok()) return kestro::Error();
  return kestro::Error::Make<RpcError>(status.error_code(), status.error_message());
}

}  // namespace kestrorpc
