// The body run against the mock monitor: no engine, no cloud.
#include "queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/resource/property_value.h"  // PropertyMap, NewStringProperty, MakeSecret
#include "kestro/mocks/await_value.h"        // kestro::testing::AwaitValue, AwaitExport
#include "kestro/mocks/mocks.h"              // MockResourceMonitor and its arguments
#include "kestro/run.h"                      // NewContext, RunWithContext

namespace {

// Answers every new resource with an ID and its inputs plus an "arn".
class QueueMocks final : public kestro::mocks::MockResourceMonitor {
 public:
  kestro::Result<kestro::resource::PropertyMap> Call(const kestro::mocks::MockCallArgs&) override {
    return kestro::resource::PropertyMap{};
  }
  kestro::Result<kestro::mocks::MockResource> NewResource(
      const kestro::mocks::MockResourceArgs& args) override {
    kestro::resource::PropertyMap state = args.Inputs;
    state["arn"] = kestro::resource::NewStringProperty("arn:queue:" + args.Name);
    return kestro::mocks::MockResource{.ID = args.Name + "-id", .State = state};
  }
};

TEST(QueueTest, ExportsTheArnOfTheJobsQueue) {
  kestro::RunInfo info;
  info.Project = "first-program";
  info.Stack = "test";
  info.Mocks = std::make_shared<QueueMocks>();
  auto ctx = kestro::NewContext(kestro::CallContext::Background(), info);
  ASSERT_TRUE(ctx.ok()) << ctx.error().Message();
  kestro::Error err = kestro::RunWithContext(**ctx, first_program::Body);
  ASSERT_TRUE(err.ok()) << err.Message();

  auto arn = kestro::testing::AwaitExport<std::string>(**ctx, "jobsArn");
  ASSERT_TRUE(arn.error.ok()) << arn.error.Message();
  EXPECT_EQ(arn.value, "arn:queue:jobs");
  EXPECT_TRUE(arn.known);
  EXPECT_FALSE(arn.secret);
  EXPECT_EQ(arn.deps.size(), 1u);  // the queue itself
}

}  // namespace
