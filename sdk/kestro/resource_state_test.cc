#include "kestro/resource_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestro {
namespace {

// Writes `pkg_` without the lock, as no other thread can see the new object yet.
std::shared_ptr<ProviderResourceState> NewProvider(const std::string& pkg) {
  auto p = std::make_shared<ProviderResourceState>();
  p->pkg_ = pkg;
  return p;
}

TEST(ResourceStateTest, GetProviderTakesThePackageOfExactlyThreeParts) {
  auto aws = NewProvider("aws");
  ResourceState st;
  {
    std::unique_lock lock(st.m_);
    st.setRegisteredOptions({.providers = {{"aws", aws}, {"", NewProvider("")}}});
  }
  struct Case {
    const char* type;
    bool found;
  };
  for (const Case& c :
       {Case{"aws:s3/bucket:Bucket", true}, Case{"aws:index:Provider", true}, Case{"aws", false},
        Case{"aws:s3", false}, Case{"aws:s3:Bucket:Extra", false}, Case{"", false},
        Case{"gcp:storage:Bucket", false}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(st.GetProvider(c.type), c.found ? aws : nullptr);
  }
}

TEST(ResourceStateTest, OneObjectAnswersThroughEveryInterface) {
  auto p = NewProvider("aws");
  p->name_ = "default";
  {
    std::unique_lock lock(p->m_);
    p->setRegisteredOptions({.version = "1.2.3"});
  }
  std::shared_ptr<Resource> as_resource = p;
  // The interfaces are inherited virtually: one Resource, reachable from each interface.
  auto* custom = dynamic_cast<CustomResource*>(as_resource.get());
  auto* provider = dynamic_cast<ProviderResource*>(as_resource.get());
  ASSERT_NE(custom, nullptr);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(static_cast<Resource*>(custom), as_resource.get());
  EXPECT_EQ(static_cast<Resource*>(provider), as_resource.get());
  EXPECT_EQ(&as_resource->state(), static_cast<ResourceState*>(p.get()));
  EXPECT_EQ(provider->getPackage(), "aws");
  EXPECT_EQ(custom->getName(), "default");
  EXPECT_EQ(as_resource->getVersion(), "1.2.3");
  EXPECT_EQ(custom->ID().getState(), nullptr);  // not registered yet
  EXPECT_EQ(as_resource->URN().getState(), nullptr);
  // A component is not a custom resource.
  std::shared_ptr<Resource> component = std::make_shared<ResourceState>();
  EXPECT_EQ(dynamic_cast<CustomResource*>(component.get()), nullptr);
}

TEST(ResourceStateTest, ChildrenAreASetByIdentityInOrderOfFirstAddition) {
  ResourceState parent;
  EXPECT_TRUE(parent.getChildren().empty());
  auto a = std::make_shared<ResourceState>();
  auto b = std::make_shared<CustomResourceState>();
  parent.addChild(a);
  parent.addChild(b);
  parent.addChild(a);
  parent.addChild(nullptr);
  EXPECT_EQ(parent.getChildren(), (std::vector<std::shared_ptr<Resource>>{a, b}));

  // Past a few children the set finds duplicates through its index, which it rebuilds as it
  // grows: every child is kept once, in order, however often and late it is added again.
  std::vector<std::shared_ptr<Resource>> want{a, b};
  for (int i = 0; i < 5000; ++i) {
    want.push_back(std::make_shared<ResourceState>());
    parent.addChild(want.back());
    parent.addChild(want[static_cast<size_t>(i) / 2]);
    parent.addChild(want[static_cast<size_t>(i * 7919) % want.size()]);
  }
  EXPECT_EQ(parent.getChildren(), want);
  // Another handle on the same object, even one with its own control block, is the same child.
  parent.addChild(std::shared_ptr<Resource>(want[3].get(), [](Resource*) {}));
  EXPECT_EQ(parent.getChildren().size(), want.size());

  // Children of one parent become children of another: none is taken as there already.
  ResourceState other;
  std::vector<std::shared_ptr<Resource>> adopted(want.begin() + 100, want.begin() + 200);
  for (const std::shared_ptr<Resource>& c : adopted) other.addChild(c);
  other.addChild(adopted.front());
  EXPECT_EQ(other.getChildren(), adopted);
}

TEST(ResourceStateTest, ChildrenAndTransformationsFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  ResourceState parent;
  // Every thread also adds the same shared children, which must be kept once.
  std::vector<std::shared_ptr<Resource>> shared;
  for (int i = 0; i < 10; ++i) shared.push_back(std::make_shared<ResourceState>());
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      size_t last = 0;
      // Reads overlap the writes until `stop` is set; a snapshot smaller than the previous one
      // would mean a child was lost.
      while (!stop.load()) {
        const size_t n = parent.getChildren().size();
        EXPECT_GE(n, last);  // children are only ever added
        last = n;
        (void)parent.getTransformations();
        (void)parent.keepDependency();
      }
    });
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        parent.addChild(std::make_shared<ResourceState>());
        // Each thread adds each of the 10 shared children 20 times, and they must still count
        // once.
        parent.addChild(shared[i % shared.size()]);
        // True for i = 0, 50, 100 and 150, so a thread appends four transformations.
        if (i % 50 == 0) {
          parent.addTransformation(nullptr);
          parent.setKeepDependency();
        }
      }
    });
  }
  // Writers are joined before `stop` is set, so the readers keep running for as long as there are
  // writes.
  for (std::thread& w : writers) w.join();
  stop = true;
  for (std::thread& r : readers) r.join();
  // 8 * 200 own children plus the 10 shared ones make 1610; the transformations come to 8 * 4 =
  // 32.
  EXPECT_EQ(parent.getChildren().size(), kThreads * kPerThread + shared.size());
  EXPECT_EQ(parent.getTransformations().size(), static_cast<size_t>(kThreads * 4));
  EXPECT_TRUE(parent.keepDependency());
}

TEST(ResourceStateTest, TwoParentsAdoptingTheSameChildrenAtOnceEachKeepThemAll) {
  // Each child is marked by whichever parent adds it first; the other must still add it.
  std::vector<std::shared_ptr<Resource>> children;
  for (int i = 0; i < 2000; ++i) children.push_back(std::make_shared<ResourceState>());
  ResourceState parents[2];
  std::vector<std::thread> threads;
  for (ResourceState& parent : parents) {
    threads.emplace_back([&] {
      for (const std::shared_ptr<Resource>& c : children) {
        parent.addChild(c);
        parent.addChild(c);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const ResourceState& parent : parents) EXPECT_EQ(parent.getChildren(), children);
}

// A resource class as generated code declares it.
class TestBucket final : public CustomResourceState {
 public:
  StringOutput Arn;
  MapOutput Rest;
  StringOutput Untracked;  // not described: registration does not fill it
  static TypeDecl KestroDescribe() {
    return ResourceDecl<TestBucket>("test.Bucket")
        .Field<&TestBucket::Arn>("Arn", "arn")
        .Field<&TestBucket::Rest>("Rest", "");
  }
};

TEST(ResourceStateTest, ResourceDeclListsTheOutputFields) {
  const Type* t = TypeOf<TestBucket>();
  // Two, not three: `Untracked` is left out of the description.
  ASSERT_EQ(t->fields().size(), 2u);
  EXPECT_EQ(t->fields()[0].tag, "arn");
  EXPECT_EQ(t->fields()[0].type_desc(), TypeOf<StringOutput>());
  EXPECT_EQ(t->fields()[1].tag, "");
  // An empty tag is still a tag; `has_tag` tells this catch-all field from an untagged one, which
  // `releaseOutputs` would skip.
  EXPECT_TRUE(t->fields()[1].has_tag);
  EXPECT_EQ(t->fields()[1].type_desc(), TypeOf<MapOutput>());
  TestBucket b;
  EXPECT_EQ(t->fields()[0].access(&b), &b.Arn);
}

TEST(ResourceStateTest, ReleaseOutputsBreaksTheCycleOfARegisteredResource) {
  auto bucket = std::make_shared<TestBucket>();
  // What registration does: every output depends on the resource, which holds the outputs.
  {
    std::unique_lock lock(bucket->m_);
    bucket->type_desc_ = TypeOf<TestBucket>();
    bucket->urn_ = newOutput<URNOutput>(nullptr, {bucket});
    bucket->id_ = newOutput<IDOutput>(nullptr, {bucket});
    bucket->rawOutputs_ = newOutput<AnyOutput>(nullptr, {bucket});
    bucket->setRegisteredOptions({.aliases = {newOutput<URNOutput>(nullptr, {bucket})}});
  }
  bucket->Arn = newOutput<StringOutput>(nullptr, {bucket});
  bucket->Rest = newOutput<MapOutput>(nullptr, {bucket});
  bucket->Untracked = newOutput<StringOutput>(nullptr, {});
  StringOutput held = bucket->Arn;
  std::weak_ptr<TestBucket> weak = bucket;
  bucket.reset();
  ASSERT_FALSE(weak.expired());

  weak.lock()->releaseOutputs();
  {
    auto b = weak.lock();
    ASSERT_NE(b, nullptr);  // `held` still depends on it
    EXPECT_EQ(b->URN().getState(), nullptr);
    EXPECT_EQ(b->ID().getState(), nullptr);
    EXPECT_EQ(b->rawOutputs_.getState(), nullptr);
    EXPECT_TRUE(b->getAliases().empty());
    EXPECT_EQ(b->Arn.getState(), nullptr);
    EXPECT_EQ(b->Rest.getState(), nullptr);
    EXPECT_NE(b->Untracked.getState(), nullptr);
  }
  held = StringOutput();
  EXPECT_TRUE(weak.expired());
}

TEST(ResourceStateTest, AResourceHandsOutAHandleOnItself) {
  auto provider = std::make_shared<ProviderResourceState>();
  std::shared_ptr<Resource> self = provider->shared_from_this();
  EXPECT_EQ(self.get(), static_cast<Resource*>(provider.get()));
  // Both counts read 2, since the two pointers share one control block.
  EXPECT_EQ(self.use_count(), provider.use_count());
}

}  // namespace
}  // namespace kestro
