/*
 * Tests the emulated bucket provider through the plug-in interface: the name rule on its own, then
 * configuration, check, create, read, delete and diff. The fixture gives each test a fresh
 * temporary directory and a provider configured on it, so a test can look at the disk to see what
 * a call really did. The create tests first pass their inputs through the check helper, because
 * check is what fills in the bucket name.
 */
#include "engine/providers/aws.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kestro::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(BucketNameTest, AcceptsOnlyBucketNames) {
  for (const char* good : {"abc", "my-bucket-12709-0a1b2c3", "logs.example.com", "a1b"}) {
    EXPECT_TRUE(IsValidBucketName(good)) << good;
  }
  for (const char* bad :
       {"", "ab", "Upper", "-lead", "trail-", "a..b", "../etc", "a/b", ".", "..", "a b", "x\0y"}) {
    EXPECT_FALSE(IsValidBucketName(bad)) << bad;
  }
  EXPECT_FALSE(IsValidBucketName(std::string(64, 'a')));
}

class AwsProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/engine_aws_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The data directory is only named here, not created; the preview test relies on it being
    // absent until a bucket is really made.
    plugin_ = NewAwsPlugin({"proj", "dev", root_ / "data"});
    Result<std::shared_ptr<Provider>> p =
        plugin_->Configure({{"profile", "default"}, {"region", "eu-west-1"}});
    ASSERT_TRUE(p.ok());
    provider_ = *p;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs Check for a resource named "Site Assets" and returns the filled-in inputs. Null olds
  // stand for a new resource, an earlier result for an existing one.
  json Checked(const json& olds, const json& news) {
    Result<CheckResult> r = provider_->Check("aws:s3/bucket:Bucket", "Site Assets", olds, news);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r->failures.empty());
    return r->inputs;
  }

  fs::path root_;
  std::shared_ptr<ProviderPlugin> plugin_;
  std::shared_ptr<Provider> provider_;
};

TEST_F(AwsProviderTest, NamesBucketsAndKeepsTheName) {
  const json first = Checked(nullptr, json::object());
  EXPECT_THAT(first["bucket"].get<std::string>(), MatchesRegex("site-assets-[0-9a-f]{7}"));
  // With the earlier inputs as olds the random suffix must not be drawn again, or each run would
  // see a new name and replace the bucket.
  EXPECT_EQ(Checked(first, json::object())["bucket"], first["bucket"]);
  // Even with olds given, a newly set prefix must win over the remembered site-assets name.
  const json prefixed = Checked(first, {{"bucketPrefix", "logs-"}});
  EXPECT_THAT(prefixed["bucket"].get<std::string>(), MatchesRegex("logs-[0-9a-f]{7}"));
  EXPECT_EQ(Checked(nullptr, {{"bucket", "exact-name"}})["bucket"], "exact-name");
}

TEST_F(AwsProviderTest, CreatesReadsAndDeletesABucketDirectory) {
  const json inputs = Checked(nullptr, {{"bucket", "assets-1"}});
  Result<CreateResult> made = provider_->Create("aws:s3/bucket:Bucket", inputs, false);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_EQ(made->id, "assets-1");
  EXPECT_EQ(made->outputs["arn"], "arn:aws:s3:::assets-1");
  EXPECT_EQ(made->outputs["region"], "eu-west-1");
  const fs::path dir = root_ / "data" / "s3" / "assets-1";
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(provider_->Create("aws:s3/bucket:Bucket", inputs, false).ok());  // exists

  // The temporary stream closes at the end of the statement, so the file is on disk before Delete
  // looks at the directory.
  std::ofstream(dir / "object.txt") << "data";
  Error refused = provider_->Delete("aws:s3/bucket:Bucket", "assets-1", made->outputs);
  EXPECT_THAT(refused.Message(), HasSubstr("not empty"));
  // forceDestroy has to be the boolean true; the string "yes" must not let a non-empty bucket be
  // removed.
  json not_a_flag = made->outputs;
  not_a_flag["forceDestroy"] = "yes";
  EXPECT_THAT(provider_->Delete("aws:s3/bucket:Bucket", "assets-1", not_a_flag).Message(),
              HasSubstr("not empty"));
  json forced = made->outputs;
  forced["forceDestroy"] = true;
  // An Error tests true when it holds a failure, so EXPECT_FALSE here asserts success.
  EXPECT_FALSE(provider_->Delete("aws:s3/bucket:Bucket", "assets-1", forced));
  EXPECT_FALSE(fs::exists(dir));
  Result<ReadResult> read = provider_->Read("aws:s3/bucket:Bucket", "assets-1", inputs, forced);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->id.empty());
  EXPECT_FALSE(provider_->Delete("aws:s3/bucket:Bucket", "assets-1", forced));  // already gone
}

TEST_F(AwsProviderTest, NeverTouchesAPathOutsideItsData) {
  // This sibling of the data directory is what "../../outside" would reach from data/s3, so its
  // survival shows that neither the name nor the ID was followed.
  fs::create_directories(root_ / "outside");
  Result<CheckResult> checked =
      provider_->Check("aws:s3/bucket:Bucket", "b", nullptr, {{"bucket", "../../outside"}});
  ASSERT_TRUE(checked.ok());
  ASSERT_EQ(checked->failures.size(), 1u);
  EXPECT_EQ(checked->failures[0].property, "bucket");
  // An ID from a tampered state is refused as well.
  EXPECT_TRUE(provider_->Delete("aws:s3/bucket:Bucket", "../../outside", json::object()));
  EXPECT_FALSE(provider_->Read("aws:s3/bucket:Bucket", "../outside", {}, {}).ok());
  EXPECT_TRUE(fs::is_directory(root_ / "outside"));
}

TEST_F(AwsProviderTest, PredictsInAPreview) {
  Result<CreateResult> predicted =
      provider_->Create("aws:s3/bucket:Bucket", Checked(nullptr, json::object()), true);
  ASSERT_TRUE(predicted.ok());
  EXPECT_TRUE(predicted->id.empty());
  EXPECT_EQ(predicted->outputs["arn"], "04da6b54-80e4-46f7-96ec-b56ff0331ba9");
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(AwsProviderTest, DiffsForceNewInputsAsReplacements) {
  // The acl can change in place, which gives an update; the bucket name is also the ID and the
  // directory, so changing it below forces a replacement.
  Result<DiffResult> d =
      provider_->Diff("aws:s3/bucket:Bucket", "x", {{"bucket", "a-1"}, {"acl", "private"}},
                      json::object(), {{"bucket", "a-1"}, {"acl", "public"}});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->change, DiffResult::Change::kUpdate);
  d = provider_->Diff("aws:s3/bucket:Bucket", "x", {{"bucket", "a-1"}}, json::object(),
                      {{"bucket", "a-2"}});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->change, DiffResult::Change::kReplace);
  EXPECT_EQ(d->replace_keys, (std::set<std::string>{"bucket"}));
}

TEST_F(AwsProviderTest, RequiresProfileAndRegionNamingTheCommand) {
  Result<CheckResult> r = plugin_->CheckConfig({{"profile", "p"}}, "proj:");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->failures.size(), 1u);
  EXPECT_EQ(r->failures[0].property, "region");
  EXPECT_THAT(r->failures[0].reason, HasSubstr("kestro config set proj:region <value>"));
  r = plugin_->CheckConfig(json::object(), "proj:");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->failures.size(), 2u);
}

}  // namespace
}  // namespace kestro::engine
