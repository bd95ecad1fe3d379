// What a program file includes stays quick to compile: the umbrella header reaches neither the
// engine protocol, nor the transport, nor the context's internals. A header that starts to
// include one of them fails this file's build.
#include "kestro/kestro.h"

#if defined(GOOGLE_PROTOBUF_VERSION)
#error "a header of kestro/kestro.h includes protobuf"
#endif
#if defined(GRPC_GRPC_H) || defined(GRPCPP_CHANNEL_H)
#error "a header of kestro/kestro.h includes gRPC"
#endif
#if defined(KESTRO_KESTRO_INTERNAL_CONTEXT_STATE_H_) || \
    defined(KESTRO_KESTRO_INTERNAL_REGISTRATION_H_) || defined(KESTRO_KESTRO_INTERNAL_LOG_STATE_H_)
#error "a header of kestro/kestro.h includes the context's internals"
#endif

#include <gtest/gtest.h>

#include <memory>

#include "kestro/mocks/mocks.h"
#include "kestro/testing/func_mocks.h"

namespace kestro {
namespace {

// A body written against the umbrella header alone runs.
Error Body(Context& ctx) {
  auto group = std::make_shared<ResourceState>();
  if (Error err = ctx.RegisterComponentResource("test:index:Group", "g", group)) return err;
  ctx.Export("group", group->URN());
  return Error();
}

TEST(KestroHeaderTest, AProgramBodyRunsAgainstTheUmbrellaHeader) {
  RunInfo info;
  info.Project = "proj";
  info.Stack = "dev";
  info.Mocks = std::make_shared<test_mocks::FuncMocks>();
  Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), info);
  ASSERT_TRUE(ctx.ok()) << ctx.error().Message();
  Error err = RunWithContext(*ctx.value(), Body);
  EXPECT_TRUE(err.ok()) << err.Message();
}

}  // namespace
}  // namespace kestro
