/*
 * Checks token splitting, display names, name grammars and the contract failures, using literal
 * tokens and their expected parts. The table-driven cases stream the token into each expectation,
 * so a failure shows which row broke. Malformed input appears in two forms: functions that answer
 * with an empty value are compared directly, while accessors that assert are exercised in death
 * tests.
 */
#include "common/tokens/tokens.h"

#include <gtest/gtest.h>

namespace kestro::tokens {
namespace {

// The empty token counts as primitive because it has no colon, so its package, module and name are
// all empty. Row "a:b:c:d" pins the cut at the second colon: splitting at the last one would give
// the name "d".
TEST(TokensTest, TypeParts) {
  const struct {
    const char* token;
    const char* package;
    const char* module;
    const char* name;
    bool primitive;
  } cases[] = {
      {"kestro:providers:aws", "kestro", "kestro:providers", "aws", false},
      {"aws:s3/bucket:Bucket", "aws", "aws:s3/bucket", "Bucket", false},
      {"string", "", "", "string", true},
      {"", "", "", "", true},
      // Everything after the second colon is the member, later colons included.
      {"a:b:c:d", "a", "a:b", "c:d", false},
  };
  for (const auto& c : cases) {
    const Type t(c.token);
    EXPECT_EQ(t.Package().String(), c.package) << c.token;
    EXPECT_EQ(t.Module().String(), c.module) << c.token;
    EXPECT_EQ(t.Name().String(), c.name) << c.token;
    EXPECT_EQ(t.Primitive(), c.primitive) << c.token;
  }
  const ModuleMember method("metaprovider:index:Configurer/awsProvider");
  EXPECT_EQ(method.Module().String(), "metaprovider:index");
  EXPECT_EQ(method.Package().String(), "metaprovider");
  EXPECT_EQ(method.Name().String(), "Configurer/awsProvider");
  EXPECT_EQ(Module("kestro:providers").Name().String(), "providers");
}

// Only the last module segment is compared, and as a whole: "bucketV2" differs from "bucket", so
// that row stays unchanged, while "a/b/bucket" loses just "bucket" and keeps "a/b". In the
// "aws:s3/:" row both the last segment and the name are empty, so they count as equal and the
// slash goes.
TEST(TokensTest, DisplayNameDropsARepeatedModuleSegment) {
  const struct {
    const char* token;
    const char* want;
  } cases[] = {
      {"aws:s3/bucket:Bucket", "aws:s3:Bucket"},
      {"aws:s3/bucketV2:Bucket", "aws:s3/bucketV2:Bucket"},
      {"aws:s3/bucketV2:BucketV2", "aws:s3:BucketV2"},
      {"aws:a/b/bucket:Bucket", "aws:a/b:Bucket"},
      {"aws:s3:Bucket", "aws:s3:Bucket"},  // no "/" in the module
      {"aws:index:Provider", "aws:index:Provider"},
      {"a:b/c:d:e", "a:b/c:d:e"},  // not exactly three parts
      {"string", "string"},
      {"aws:s3/:", "aws:s3:"},  // empty name, empty last segment
  };
  for (const auto& c : cases) EXPECT_EQ(Type(c.token).DisplayName(), c.want) << c.token;
}

// The rejected qualified names each contain an empty part: after the slash, before it, or between
// two slashes.
TEST(TokensTest, NamesAndQualifiedNames) {
  EXPECT_TRUE(IsName("my-bucket_1.0"));
  EXPECT_FALSE(IsName(""));
  EXPECT_FALSE(IsName("a/b"));
  EXPECT_FALSE(IsName("a b"));
  EXPECT_TRUE(IsQName("s3/bucket"));
  EXPECT_TRUE(IsQName("a"));
  EXPECT_FALSE(IsQName("s3/"));
  EXPECT_FALSE(IsQName("/s3"));
  EXPECT_FALSE(IsQName("a//b"));

  EXPECT_EQ(QName("s3/bucket").Name().String(), "bucket");
  EXPECT_EQ(QName("bucket").Name().String(), "bucket");
  EXPECT_EQ(QName("a/b/c").Namespace().String(), "a/b");
}

// PackageOfType is tried with one colon and with three, since it accepts exactly two. The
// "kestro:providers" case has the right text for a provider module but no member, and must return
// empty without reaching the assertion in Type::Module.
TEST(TokensTest, WellKnownTokensAndPackages) {
  EXPECT_EQ(ProviderType("aws").String(), "kestro:providers:aws");
  EXPECT_EQ(PackageOfType("aws:s3/bucket:Bucket").String(), "aws");
  EXPECT_EQ(PackageOfType("aws:s3").String(), "");
  EXPECT_EQ(PackageOfType("a:b:c:d").String(), "");
  EXPECT_EQ(ProviderPackageOf(Type("kestro:providers:aws")).String(), "aws");
  EXPECT_EQ(ProviderPackageOf(Type("aws:s3/bucket:Bucket")).String(), "");
  EXPECT_EQ(ProviderPackageOf(Type("kestro:providers")).String(), "");  // one colon only
}

// In "a:b:c" the colons are at indexes 1 and 3, so asking for the fifth returns 3, not -1.
TEST(TokensTest, Delimiter) {
  EXPECT_EQ(internal::delimiter("a:b:c", 1), 1);
  EXPECT_EQ(internal::delimiter("a:b:c", 2), 3);
  EXPECT_EQ(internal::delimiter("a:b:c", 5), 3);  // fewer colons: the last one found
  EXPECT_EQ(internal::delimiter("abc", 1), -1);
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against that
// process's error output, so these cases also pin the message wording. Type("aws:s3") has one
// colon, which makes it neither primitive nor a full member token. QName("bucket") fails on its
// empty namespace even though the name itself is valid.
TEST(TokensDeathTest, MissingDelimitersAreContractFailures) {
  EXPECT_DEATH((void)Module("aws").Package(),
               "fatal: An assertion has failed: Module token 'aws' missing module delimiter");
  EXPECT_DEATH((void)ModuleMember("aws:s3").Name(),
               "fatal: An assertion has failed: Module member token 'aws:s3' missing module "
               "member delimiter");
  EXPECT_DEATH((void)Type("aws:s3").Name(), "missing module member delimiter");
  EXPECT_DEATH((void)QName("a/b c").Name(),
               "fatal: An assertion has failed: QName \"a/b c\" has invalid name \"b c\"");
  EXPECT_DEATH((void)QName("bucket").Namespace(),
               "fatal: An assertion has failed: QName \"bucket\" has invalid namespace \"\"");
}

}  // namespace
}  // namespace kestro::tokens
