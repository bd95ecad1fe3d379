/*
 * Exercises the three factories through the outputs they give out. SettledOutcome makes the checks
 * shared by those outputs and hands back the awaited result, so each test adds only what is
 * particular to its resource: the URN, when the ID is known, or the package. The last test covers
 * ownership between a resource and its outputs by watching a weak handle while strong ones are
 * dropped in turn.
 */
#include "kestro/dependency_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

const CallContext kBackground = CallContext::Background();

constexpr const char* kBucketURN = "urn:kestro:dev::proj::aws:s3/bucket:Bucket::logs";

// The settled outcome of `out`, checking what every output of a dependency resource shares:
// settled already, in `join`, with `self` as its one dependency, never secret.
template <class E>
Awaited SettledOutcome(const Output& out, const std::shared_ptr<workGroup>& join,
                       const Resource* self) {
  EXPECT_NE(out.getState(), nullptr);
  // A fatal ASSERT cannot be used in a function that returns a value, so a null state is reported
  // above and leaves here before it is dereferenced.
  if (out.getState() == nullptr) return Awaited{};
  // Checked before awaiting, since an output that was still pending at this point could be settled
  // by the time the wait ends.
  EXPECT_NE(out.getState()->state(), OutputState::kPending);
  EXPECT_EQ(out.getState()->join(), join);
  Awaited a = awaitWithContext(kBackground, out);
  EXPECT_TRUE(a.err.ok());
  EXPECT_FALSE(a.secret);
  EXPECT_EQ(a.deps.size(), 1u);
  if (a.deps.size() == 1) {
    EXPECT_EQ(a.deps[0].get(), self);
  }
  // An unknown outcome, such as an empty ID, is not required to carry a value of type E.
  if (a.known) {
    EXPECT_NE(a.value.As<E>(), nullptr);
  }
  return a;
}

TEST(DependencyResourceTest, ComponentHasItsURNAndStandsForItself) {
  auto join = std::make_shared<workGroup>();
  std::shared_ptr<ResourceState> r = newDependencyResource(join, URN(kBucketURN));
  Awaited urn = SettledOutcome<URN>(r->URN(), join, r.get());
  EXPECT_TRUE(urn.known);
  EXPECT_EQ(*urn.value.As<URN>(), URN(kBucketURN));
  EXPECT_TRUE(r->keepDependency());
  EXPECT_EQ(join->counter(), 0);  // settled outputs hold no place in the group
}

TEST(DependencyResourceTest, CustomResourceIDIsKnownExactlyWhenNotEmpty) {
  auto join = std::make_shared<workGroup>();
  // The second pass uses the empty ID: its URN is still known, but its ID output is settled
  // unknown, so the value comparison is skipped.
  for (const char* id : {"bucket-1234", ""}) {
    SCOPED_TRACE(id);
    std::shared_ptr<CustomResourceState> r =
        newDependencyCustomResource(join, URN(kBucketURN), ID(id));
    Awaited urn = SettledOutcome<URN>(r->URN(), join, r.get());
    EXPECT_TRUE(urn.known);
    EXPECT_EQ(*urn.value.As<URN>(), URN(kBucketURN));
    Awaited got = SettledOutcome<ID>(r->ID(), join, r.get());
    EXPECT_EQ(got.known, std::string(id) != "");
    if (got.known) {
      EXPECT_EQ(*got.value.As<ID>(), ID(id));
    }
    EXPECT_FALSE(r->keepDependency());
  }
  EXPECT_EQ(join->counter(), 0);
}

TEST(DependencyResourceTest, ProviderPackageComesFromTheTypeInTheURN) {
  struct Case {
    const char* urn;
    const char* pkg;
  };
  for (const Case& c : {
           // For a type chain joined by "$" the package comes from the last type, and colons after
           // the second belong to the name, hence "aws:extra". "kestro:aws" has a single colon and
           // gives the empty package.
           Case{"urn:kestro:dev::proj::kestro:providers:aws::default", "aws"},
           Case{"urn:kestro:dev::proj::my:comp:Comp$kestro:providers:gcp::p", "gcp"},
           Case{"urn:kestro:dev::proj::kestro:providers:aws:extra::p", "aws:extra"},
           // Outside input that the token accessors would refuse gives no package.
           Case{"urn:kestro:dev::proj::kestro:aws::p", ""},
           Case{"urn:kestro:dev::proj::kestro:providers:aws", ""},
           Case{"not a urn", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.urn);
    // The group may be null, and a URN that yields no package still leaves the ID known.
    std::shared_ptr<ProviderResourceState> p =
        newDependencyProviderResource(nullptr, URN(c.urn), ID("7e0a"));
    EXPECT_EQ(p->getPackage(), c.pkg);
    Awaited id = SettledOutcome<ID>(p->ID(), nullptr, p.get());
    EXPECT_TRUE(id.known);
    EXPECT_EQ(*id.value.As<ID>(), ID("7e0a"));
  }
}

TEST(DependencyResourceTest, OutputsKeepTheResourceAliveButNotTheReverse) {
  std::shared_ptr<CustomResourceState> r =
      newDependencyCustomResource(std::make_shared<workGroup>(), URN(kBucketURN), ID("id"));
  std::weak_ptr<CustomResourceState> weak = r;
  URNOutput urn = r->URN();
  IDOutput id = r->ID();
  r.reset();
  // Whoever holds an output can still reach its dependency.
  ASSERT_FALSE(weak.expired());
  Awaited a = awaitWithContext(kBackground, urn);
  ASSERT_EQ(a.deps.size(), 1u);
  EXPECT_EQ(*a.deps[0]->URN().getState()->await(kBackground).value.As<URN>(), URN(kBucketURN));
  // The awaited result holds the resource through its deps, so it has to be cleared before the
  // expiry checks below mean anything.
  a = Awaited{};
  // Dropping one output is not enough, because the ID output still lists the resource as its
  // dependency; replacing that one too releases the last handle.
  urn = URNOutput();
  EXPECT_FALSE(weak.expired());
  id = IDOutput();
  EXPECT_TRUE(weak.expired());

  // Without outputs held, the last handle frees the resource.
  std::weak_ptr<ResourceState> component = newDependencyResource(nullptr, URN(kBucketURN));
  EXPECT_TRUE(component.expired());
}

}  // namespace
}  // namespace kestro
