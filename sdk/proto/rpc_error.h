// Errors of failed calls to the engine's services.
//
// A call that ends with a gRPC status other than OK fails with an `RpcError` that keeps the
// status code and description, so callers can tell a refused call from a broken connection:
//
//   kestro::Error err = ...;
//   if (const auto* rpc = err.As<kestrorpc::RpcError>();
//       rpc != nullptr && rpc->code() == grpc::StatusCode::UNAVAILABLE) { ... }
#ifndef KESTRO_PROTO_RPC_ERROR_H_
#define KESTRO_PROTO_RPC_ERROR_H_

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

#include "common/util/errors.h"
#include "kestro_rpc_export.h"

namespace kestrorpc {

// The name of a status code as error messages print it: "OK", "Canceled", "Unknown",
// "InvalidArgument", "DeadlineExceeded", "NotFound", "AlreadyExists", "PermissionDenied",
// "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange", "Unimplemented",
// "Internal", "Unavailable", "DataLoss", "Unauthenticated"; "Code(<n>)" for any other number.
[[nodiscard]] KESTRO_RPC_EXPORT std::string CodeName(grpc::StatusCode code);

// The error of a call that failed with a status. Its message is
// "rpc error: code = <CodeName(code)> desc = <description>".
class KESTRO_RPC_EXPORT RpcError final : public kestro::ErrorDetail {
 public:
  // The error of a call that ended with `code` and `description`.
  RpcError(grpc::StatusCode code, std::string description);

  // The call's status code.
  grpc::StatusCode code() const { return code_; }
  // The status's description, as the server gave it.
  const std::string& description() const { return description_; }
  std::string_view type_name() const override { return "*kestrorpc.RpcError"; }

 private:
  grpc::StatusCode code_;
  std::string description_;
};

// Success for an OK status; otherwise an `RpcError` with the status's code and message.
[[nodiscard]] KESTRO_RPC_EXPORT kestro::Error StatusToError(const grpc::Status& status);

}  // namespace kestrorpc

#endif  // KESTRO_PROTO_RPC_ERROR_H_
