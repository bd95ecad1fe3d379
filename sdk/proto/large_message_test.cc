// Responses at the receive limit: one of exactly kMaxReceiveMessageSize bytes is accepted, one
// byte more is refused. About 1.5 GB of memory at the peak (the server's message and its encoding,
// the client's buffer and its message).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "proto/connection.h"
#include "proto/grpc_clients.h"
#include "proto/rpc_error.h"
#include "proto/testing/fake_services.h"

namespace kestrorpc {
namespace {

using testing::FakeServices;

// A response whose encoding is exactly `size` bytes: one padding string in its result.
InvokeResponse ResponseOfSize(int64_t size) {
  InvokeResponse response;
  std::string* padding =
      (*response.mutable_return_()->mutable_fields())["padding"].mutable_string_value();
  padding->assign(static_cast<size_t>(size), 'x');
  // Each step removes the overhead measured in the previous one; the length prefixes only
  // change size at powers of 128, so this settles at once for large sizes.
  for (int step = 0; step < 4; ++step) {
    const int64_t excess = static_cast<int64_t>(response.ByteSizeLong()) - size;
    if (excess == 0) break;
    padding->resize(static_cast<size_t>(static_cast<int64_t>(padding->size()) - excess));
  }
  return response;
}

TEST(LargeMessageTest, ResponseAtTheLimitIsAcceptedAndOneByteMoreIsRefused) {
  FakeServices server({
      .invoke = [](const ResourceInvokeRequest& request,
                   InvokeResponse* response) -> std::optional<grpc::Status> {
        const int64_t size = std::stoll(request.tok());
        *response = ResponseOfSize(size);
        if (static_cast<int64_t>(response->ByteSizeLong()) != size) {
          return grpc::Status(grpc::StatusCode::INTERNAL, "padding did not reach the size");
        }
        return grpc::Status::OK;
      },
  });
  auto conn = OpenConnection(server.address());
  ASSERT_TRUE(conn.ok());
  auto monitor = NewResourceMonitorClient(*conn);
  const auto ctx = kestro::CallContext::Background();

  ResourceInvokeRequest request;
  request.set_tok(std::to_string(kMaxReceiveMessageSize));
  {
    auto response = monitor->Invoke(ctx, request);
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->ByteSizeLong(), static_cast<size_t>(kMaxReceiveMessageSize));
  }

  request.set_tok(std::to_string(int64_t{kMaxReceiveMessageSize} + 1));
  auto refused = monitor->Invoke(ctx, request);
  ASSERT_FALSE(refused.ok());
  const RpcError* rpc = refused.error().As<RpcError>();
  ASSERT_NE(rpc, nullptr) << refused.error().Message();
  EXPECT_EQ(rpc->code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  const std::string prefix = "rpc error: code = ResourceExhausted desc = ";
  EXPECT_TRUE(refused.error().Message().starts_with(prefix)) << refused.error().Message();
}

}  // namespace
}  // namespace kestrorpc
