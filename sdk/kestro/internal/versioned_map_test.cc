#include "kestro/internal/versioned_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestro {
namespace {

semver::Version V(std::string_view text) {
  Result<semver::Version> v = semver::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : semver::Version();
}

// A value-semantic entry, named so that a lookup's answer can be told apart from an equal
// version stored under another name.
struct FakeEntry {
  std::string name;
  semver::Version version;
  semver::Version Version() const { return version; }
};

FakeEntry Entry(std::string_view version) { return FakeEntry{std::string(version), V(version)}; }

// What Load answered: the stored entry's name, or "none".
std::string Loaded(const versionedMap<FakeEntry>& map, std::string_view key,
                   const semver::Version& requested) {
  std::optional<FakeEntry> e = map.Load(key, requested);
  return e ? e->name : "none";
}

TEST(VersionedMapTest, LoadPicksExactElseHighestOfTheSameMajor) {
  const char* const kKey = "aws:s3/bucket";
  const std::vector<std::string> stored = {"5.0.0", "5.2.0", "4.1.0", "5.1.0-beta", "6.0.0-rc.1"};
  const struct {
    semver::Version requested;
    const char* want;
  } cases[] = {
      {V("5.1.0"), "5.2.0"},
      {V("5.0.0"), "5.0.0"},
      {V("5.0.0+meta"), "5.0.0"},  // build identifiers do not take part
      {V("5.2.0"), "5.2.0"},
      {V("5.9.0"), "5.2.0"},  // the highest of the major, even below the request
      {V("5.1.0-beta"), "5.1.0-beta"},
      {V("5.1.0-alpha"), "5.2.0"},
      {V("4.0.0"), "4.1.0"},
      {V("3.0.0"), "none"},
      {V("7.0.0"), "none"},
      {V("6.0.0"), "6.0.0-rc.1"},
      {nullVersion, "6.0.0-rc.1"},  // the highest of any major
  };
  // The answer must not depend on the order of registration.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    versionedMap<FakeEntry> map;
    std::vector<std::string> order = stored;
    if (reversed) std::reverse(order.begin(), order.end());
    for (const std::string& v : order) ASSERT_TRUE(map.Store(kKey, Entry(v)).ok()) << v;
    for (const auto& c : cases) {
      EXPECT_EQ(Loaded(map, kKey, c.requested), c.want) << c.requested.String();
    }
    EXPECT_EQ(Loaded(map, "aws:s3/bucketV2", nullVersion), "none");
    EXPECT_EQ(Loaded(map, "", V("5.0.0")), "none");
  }
}

TEST(VersionedMapTest, TheWildcardFindsTheHighestEvenWithAZeroEntry) {
  versionedMap<FakeEntry> map;
  ASSERT_TRUE(map.Store("k", Entry("1.0.0")).ok());
  ASSERT_TRUE(map.Store("k", Entry("0.0.0")).ok());
  ASSERT_TRUE(map.Store("k", Entry("0.3.0")).ok());
  EXPECT_EQ(Loaded(map, "k", nullVersion), "1.0.0");
  EXPECT_EQ(Loaded(map, "k", semver::Version(0, 0, 0)), "1.0.0");
  // A real major-0 request still matches exactly, else the highest 0.x.
  EXPECT_EQ(Loaded(map, "k", V("0.0.0-rc")), "0.3.0");
  EXPECT_EQ(Loaded(map, "k", V("0.3.0")), "0.3.0");
  EXPECT_EQ(Loaded(map, "k", V("0.1.0")), "0.3.0");
}

TEST(VersionedMapTest, StoreRefusesAnEqualVersionUnderTheSameKey) {
  versionedMap<FakeEntry> map;
  ASSERT_TRUE(map.Store("aws:s3/bucket", Entry("5.0.0")).ok());
  ASSERT_TRUE(map.Store("aws:s3/bucket", Entry("5.0.1")).ok());
  ASSERT_TRUE(map.Store("aws:s3/bucketV2", Entry("5.0.0")).ok());  // another key

  Error err = map.Store("aws:s3/bucket", FakeEntry{"second", V("5.0.0")});
  EXPECT_EQ(err.Message(), "existing registration for aws:s3/bucket: 5.0.0");
  // Equal precedence is a duplicate too; the message shows the version that was refused.
  err = map.Store("aws:s3/bucket", FakeEntry{"third", V("5.0.0+other")});
  EXPECT_EQ(err.Message(), "existing registration for aws:s3/bucket: 5.0.0+other");
  // Nothing was stored by the failures.
  EXPECT_EQ(Loaded(map, "aws:s3/bucket", V("5.0.0")), "5.0.0");
}

// The registries hold abstract objects behind shared handles; the map hands back the very object.
class FakeModule {
 public:
  virtual ~FakeModule() = default;
  virtual semver::Version Version() const = 0;
};
class FixedModule final : public FakeModule {
 public:
  explicit FixedModule(semver::Version v) : v_(std::move(v)) {}
  semver::Version Version() const override { return v_; }

 private:
  semver::Version v_;
};

TEST(VersionedMapTest, HoldsPointerHandles) {
  versionedMap<std::shared_ptr<const FakeModule>> map;
  auto five = std::make_shared<const FixedModule>(semver::Version(5, 0, 0));
  auto five_two = std::make_shared<const FixedModule>(semver::Version(5, 2, 0));
  ASSERT_TRUE(map.Store("aws", five).ok());
  ASSERT_TRUE(map.Store("aws", five_two).ok());
  EXPECT_EQ(map.Load("aws", semver::Version(5, 0, 0)).value_or(nullptr), five);
  EXPECT_EQ(map.Load("aws", nullVersion).value_or(nullptr), five_two);
  EXPECT_FALSE(map.Load("aws", semver::Version(4, 0, 0)).has_value());
  EXPECT_EQ(
      map.Store("aws", std::make_shared<const FixedModule>(semver::Version(5, 2, 0))).Message(),
      "existing registration for aws: 5.2.0");
}

TEST(VersionedMapDeathTest, NullHandleIsAProgrammingError) {
  versionedMap<std::shared_ptr<const FakeModule>> map;
  EXPECT_DEATH((void)map.Store("aws", nullptr), "a versioned entry must not be null");
}

TEST(VersionedMapTest, ConcurrentStoresAndLoads) {
  versionedMap<FakeEntry> map;
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 50;
  // Every writer also races the others for one shared version: exactly one may win it.
  std::atomic<int> shared_wins{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        EXPECT_TRUE(map.Store("k", FakeEntry{"", semver::Version(1, w, i)}).ok());
        if (i == kPerWriter / 2 && map.Store("k", FakeEntry{"", semver::Version(9, 9, 9)}).ok()) {
          ++shared_wins;
        }
      }
    });
  }
  // Readers see only growth: the highest 1.x never goes down while entries are added. (1.1000.0
  // is never stored, so the answer is always the highest 1.x, not an exact match.)
  const semver::Version any_one(1, 1000, 0);
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      semver::Version highest;
      for (int i = 0; i < 2000; ++i) {
        std::optional<FakeEntry> e = map.Load("k", any_one);
        if (!e) continue;
        EXPECT_FALSE(e->version < highest);
        highest = e->version;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared_wins.load(), 1);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kPerWriter; ++i) {
      const semver::Version v(1, w, i);
      std::optional<FakeEntry> e = map.Load("k", v);
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->version, v);
    }
  }
  EXPECT_EQ(map.Load("k", any_one)->version, semver::Version(1, kWriters - 1, kPerWriter - 1));
}

}  // namespace
}  // namespace kestro
