/*
 * Checks URNs built by NewURN against their literal text and reads them back through the
 * accessors. It also covers hand-written strings that IsValid must judge, or that the accessors
 * must survive although they are not valid.
 */
#include "common/resource/urn.h"

#include <gtest/gtest.h>

namespace kestro::resource {
namespace {

TEST(URNTest, NewURNAndItsParts) {
  // With an empty parent type no "$" is written, so the qualified type is the base type alone.
  const URN stack = NewURN("dev", "proj", "", tokens::kStackType, "proj-dev");
  EXPECT_EQ(stack.String(), "urn:kestro:dev::proj::kestro:kestro:Stack::proj-dev");

  const URN child =
      NewURN("dev", "proj", "metaprovider:index:Configurer", "aws:s3/bucket:Bucket", "my-bucket");
  EXPECT_EQ(child.String(),
            "urn:kestro:dev::proj::metaprovider:index:Configurer$aws:s3/bucket:Bucket::my-bucket");
  EXPECT_TRUE(child.IsValid());
  EXPECT_EQ(child.URNName(),
            "dev::proj::metaprovider:index:Configurer$aws:s3/bucket:Bucket::my-bucket");
  EXPECT_EQ(child.Stack(), "dev");
  EXPECT_EQ(child.Project(), "proj");
  // The qualified type keeps the parent's part in front of "$", while Type below keeps only what
  // follows it.
  EXPECT_EQ(child.QualifiedType().String(), "metaprovider:index:Configurer$aws:s3/bucket:Bucket");
  EXPECT_EQ(child.Type().String(), "aws:s3/bucket:Bucket");
  EXPECT_EQ(child.Name(), "my-bucket");
  EXPECT_EQ(child.Quote(), "'" + child.String() + "'");

  const URN renamed = child.Rename("other");
  // Guards against Rename losing the "metaprovider:index:Configurer$" part or adding it twice.
  EXPECT_EQ(renamed.QualifiedType(), child.QualifiedType());
  EXPECT_EQ(renamed.Name(), "other");
  EXPECT_EQ(renamed.Stack(), "dev");
}

TEST(URNTest, Validity) {
  const struct {
    const char* urn;
    bool valid;
  } cases[] = {
      {"urn:kestro:s::p::t::n", true},
      {"urn:kestro:::::::", true},          // empty parts still split into four
      {"urn:kestro:s::p::t", false},        // three parts
      {"urn:kestro:s::p::t::n::x", false},  // a name holding "::"
      {"urn:other:s::p::t::n", false},
      {"xurn:kestro:s::p::t::n", false},
      {"urn:kestro", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(URN(c.urn).IsValid(), c.valid) << c.urn;
}

TEST(URNTest, OddShapesNeverCrash) {
  // With the prefix but too few parts, missing parts read as empty.
  const URN short_urn("urn:kestro:s::p");
  EXPECT_EQ(short_urn.Stack(), "s");
  // After "s" and "p" no delimiter is left, so the search for part 2 stops early and gives an
  // empty view.
  EXPECT_EQ(short_urn.QualifiedType().String(), "");
  EXPECT_EQ(short_urn.Name(), "");
  // A name that holds "::" yields only its first piece.
  EXPECT_EQ(URN("urn:kestro:s::p::t::a::b").Name(), "a");
  // ":::" splits left to right.
  EXPECT_EQ(URN("urn:kestro:s:::p::t::n").Project(), ":p");
}

TEST(URNDeathTest, AccessorsRequireThePrefix) {
  // Name reaches the prefix assertion by way of Part and URNName. The expected message includes
  // the offending text.
  EXPECT_DEATH((void)URN("bogus").Name(), "fatal: An assertion has failed: Urn is: 'bogus'");
}

}  // namespace
}  // namespace kestro::resource
