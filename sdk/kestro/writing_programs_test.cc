// The code of docs/writing-programs.md, kept compiling and passing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kestro/config/config.h"
#include "kestro/internal/context_state.h"
#include "kestro/mocks/mocks.h"
#include "kestro/resource_state.h"
#include "kestro/run.h"

namespace {

// The plain form of the arguments, which QueueArgs names as its element type. Both describe the
// keys name and retentionDays, so change the two together.
struct queueArgs {
  std::string Name;
  std::optional<int> RetentionDays;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::RecordDecl<queueArgs>("example.queueArgs")
        .Field<&queueArgs::Name>("Name", "name")
        .Field<&queueArgs::RetentionDays>("RetentionDays", "retentionDays");
  }
};

// The input form of queueArgs. Its fields accept outputs as well as plain values, which lets one
// queue's name be built from another's.
struct QueueArgs : kestro::InputValue {
  kestro::StringInput Name;
  kestro::IntPtrInput RetentionDays;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::RecordDecl<QueueArgs>("example.QueueArgs")
        .Field<&QueueArgs::Name>("Name", "name")
        .Field<&QueueArgs::RetentionDays>("RetentionDays", "retentionDays")
        .Implements(&kestro::InputInterface)
        .ElementType(&kestro::TypeOf<queueArgs>);
  }
};

class Queue final : public kestro::CustomResourceState {
 public:
  kestro::StringOutput Name;
  kestro::StringOutput Arn;
  static kestro::TypeDecl KestroDescribe() {
    return kestro::ResourceDecl<Queue>("example.Queue")
        .Field<&Queue::Name>("Name", "name")
        .Field<&Queue::Arn>("Arn", "arn");
  }
};

// Registers two queues, the second named after the first, and exports one value of each. A
// registration error returns at once, so nothing is exported after it.
kestro::Error Body(kestro::Context& ctx) {
  // There is no error to check here: a missing prefix surfaces as the error of RunWithContext, as
  // the last test shows.
  std::string prefix = kestro::config::Require(ctx, "prefix");

  auto jobs = std::make_shared<Queue>();
  QueueArgs args;
  args.Name = kestro::String(prefix + "-jobs");
  args.RetentionDays = kestro::Int(7);
  if (kestro::Error err = ctx.RegisterResource("example:index:Queue", "jobs", args, jobs,
                                               {kestro::Protect(true)})) {
    return err;
  }

  auto dead = std::make_shared<Queue>();
  QueueArgs dead_args;
  // The name of jobs is an output, so the suffix is added in a callback that runs once the name is
  // known. With the prefix "app", "app-jobs" becomes "app-jobs-dead".
  dead_args.Name = jobs->Name.ApplyT([](const std::string& n) { return n + "-dead"; });
  if (kestro::Error err = ctx.RegisterResource("example:index:Queue", "dead", dead_args, dead,
                                               {kestro::DependsOn({jobs})})) {
    return err;
  }

  ctx.Export("jobsArn", jobs->Arn);
  ctx.Export("deadID", dead->ID());
  return kestro::Error();
}

// Answers registrations without an engine by echoing the inputs as the resource's state and adding
// an arn and an ID.
class QueueMocks final : public kestro::mocks::MockResourceMonitor {
 public:
  kestro::Result<kestro::resource::PropertyMap> Call(const kestro::mocks::MockCallArgs&) override {
    return kestro::resource::PropertyMap{};
  }
  kestro::Result<kestro::mocks::MockResource> NewResource(
      const kestro::mocks::MockResourceArgs& args) override {
    kestro::resource::PropertyMap state = args.Inputs;
    // args.Name is the name given to RegisterResource, not the name property. The first queue
    // therefore gets "arn:queue:jobs" although its name property is "app-jobs".
    state["arn"] = kestro::resource::NewStringProperty("arn:queue:" + args.Name);
    return kestro::mocks::MockResource{.ID = args.Name + "-id", .State = state};
  }
};

// The plain value an exported input settles to.
template <class T>
T Exported(const kestro::Context& ctx, const std::string& name) {
  const kestro::Value& held = kestro::internal::stateOf(ctx).exports().at(name).value();
  kestro::Awaited a = kestro::getOutputState(held)->await(kestro::CallContext::Background());
  // T must be the type the output holds: std::string for jobsArn, but kestro::ID for deadID.
  return *a.value.As<T>();
}

TEST(QueueProgramTest, DeclaresTwoQueues) {
  kestro::RunInfo info;
  info.Project = "example";
  info.Stack = "test";
  // The key carries the project name, so Body's lookup of plain "prefix" finds it only while
  // Project is "example".
  info.Config = {{"example:prefix", "app"}};
  info.Mocks = std::make_shared<QueueMocks>();
  auto ctx = kestro::NewContext(kestro::CallContext::Background(), info);
  ASSERT_TRUE(ctx.ok());
  kestro::Error err = kestro::RunWithContext(*ctx.value(), Body);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(Exported<std::string>(*ctx.value(), "jobsArn"), "arn:queue:jobs");
  EXPECT_EQ(Exported<kestro::ID>(*ctx.value(), "deadID"), kestro::ID("dead-id"));
}

TEST(QueueProgramTest, AMissingSettingFailsTheBody) {
  // Config is left unset here, so the Require call in Body fails.
  kestro::RunInfo info;
  info.Project = "example";
  info.Stack = "test";
  info.Mocks = std::make_shared<QueueMocks>();
  auto ctx = kestro::NewContext(kestro::CallContext::Background(), info);
  ASSERT_TRUE(ctx.ok());
  kestro::Error err = kestro::RunWithContext(*ctx.value(), Body);
  // The failure comes back wrapped in a counted, bulleted list, so this comparison also pins the
  // wrapper's text, down to the trailing newlines.
  EXPECT_EQ(err.Message(),
            "1 error occurred:\n\t* Missing required configuration variable 'prefix'\n\tplease "
            "set a value using the command `kestro config set prefix <value>`\n\n");
}

}  // namespace
