#include "proto/connection.h"

#include <gtest/gtest.h>

namespace kestrorpc {
namespace {

TEST(OpenConnectionTest, EmptyAddressIsAnError) {
  auto conn = OpenConnection("");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(), "the address is empty");
}

TEST(OpenConnectionTest, AddressGrpcCannotParseIsAnError) {
  auto conn = OpenConnection("ipv4:999.1.1.1:5");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(), "invalid address \"ipv4:999.1.1.1:5\"");
}

TEST(OpenConnectionTest, OpensWithoutAPeer) {
  // Nothing listens on port 1: opening does not wait for the peer, so it still succeeds.
  auto conn = OpenConnection("127.0.0.1:1");
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ((*conn)->GetState(false), GRPC_CHANNEL_IDLE);
}

}  // namespace
}  // namespace kestrorpc
