/*
 * Checks code naming on its own, then the conversion of a status into an error, including that the
 * typed error can still be found after wrapping.
 */
#include "proto/rpc_error.h"

#include <gtest/gtest.h>

namespace kestrorpc {
namespace {

TEST(CodeNameTest, NamesEveryCodeAndNumbersTheRest) {
  const char* names[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  // The casts walk the numbers 0 to 16, so a name out of place in the table fails at its own
  // index.
  for (int code = 0; code < 17; ++code) {
    EXPECT_EQ(CodeName(static_cast<grpc::StatusCode>(code)), names[code]);
  }
  EXPECT_EQ(CodeName(grpc::StatusCode::UNAVAILABLE), "Unavailable");
  // The first number past the table and the first below it: the two edges of the range check.
  EXPECT_EQ(CodeName(static_cast<grpc::StatusCode>(17)), "Code(17)");
  EXPECT_EQ(CodeName(static_cast<grpc::StatusCode>(-1)), "Code(-1)");
}

TEST(StatusToErrorTest, KeepsCodeAndDescription) {
  // The percent sign shows that the description is passed as data and not read as a format string.
  kestro::Error err = StatusToError(grpc::Status(grpc::StatusCode::UNKNOWN, "boom: 50% off"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "rpc error: code = Unknown desc = boom: 50% off");
  const RpcError* rpc = err.As<RpcError>();
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(rpc->description(), "boom: 50% off");

  // Wrapping keeps it reachable.
  kestro::Error wrapped = kestro::Errorf("waiting for RPCs: %w", err);
  EXPECT_EQ(wrapped.Message(), "waiting for RPCs: rpc error: code = Unknown desc = boom: 50% off");
  ASSERT_NE(wrapped.As<RpcError>(), nullptr);
  EXPECT_EQ(wrapped.As<RpcError>()->code(), grpc::StatusCode::UNKNOWN);
}

TEST(StatusToErrorTest, OkIsSuccess) { EXPECT_TRUE(StatusToError(grpc::Status::OK).ok()); }

}  // namespace
}  // namespace kestrorpc
