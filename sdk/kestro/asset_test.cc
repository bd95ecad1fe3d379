/*
 * Checks that each asset or archive constructor fills only its own source, that both kinds convert
 * to the shared input type, and that a member holding neither kind aborts construction.
 */
#include "kestro/asset.h"

#include <gtest/gtest.h>

#include "kestro/families.h"

namespace kestro {
namespace {

TEST(TypedAssetTest, ConstructorsSetOneSource) {
  EXPECT_EQ(NewFileAsset("a.txt").Path(), "a.txt");
  EXPECT_EQ(NewStringAsset("hello").Text(), "hello");
  EXPECT_EQ(NewRemoteAsset("https://x/y").URI(), "https://x/y");
  EXPECT_EQ(NewFileArchive("dir").Path(), "dir");
  EXPECT_EQ(NewRemoteArchive("https://x/z.zip").URI(), "https://x/z.zip");
  // Null marks an archive not built from members, which callers must tell apart from an empty map.
  EXPECT_EQ(NewFileArchive("dir").Assets(), nullptr);
  EXPECT_FALSE(NewFileAsset("a").invalid());
  EXPECT_TRUE(NewInvalidAsset().invalid());
  EXPECT_TRUE(NewInvalidArchive().invalid());
  EXPECT_EQ(NewFileAsset("a"), NewFileAsset("a"));
  // Equality compares field by field, so "a" held as a path differs from "a" held as text.
  EXPECT_FALSE(NewFileAsset("a") == NewStringAsset("a"));

  Archive empty = NewAssetArchive({});
  ASSERT_NE(empty.Assets(), nullptr);  // an assets archive, even without members
  EXPECT_TRUE(empty.Assets()->empty());
}

TEST(TypedAssetTest, BothKindsAreAssetOrArchiveInputs) {
  const Type* either = TypeOf<AssetOrArchiveInput>();
  EXPECT_TRUE(TypeOf<Asset>()->Implements(either));
  EXPECT_TRUE(TypeOf<Archive>()->Implements(either));
  EXPECT_TRUE(TypeOf<Asset>()->Implements(TypeOf<AssetInput>()));
  // Asset lists only AssetInput and AssetOrArchiveInput in kestro_interfaces.
  EXPECT_FALSE(TypeOf<Asset>()->Implements(TypeOf<ArchiveInput>()));
  EXPECT_TRUE(TypeOf<Asset>()->is_asset_or_archive());
  AssetOrArchiveInput in = NewStringAsset("x");
  EXPECT_EQ(in.ElementType(), TypeOf<AssetOrArchive>());
}

TEST(TypedAssetDeathTest, AnArchiveMemberMustBeAnAssetOrAnArchive) {
  // A default-constructed AssetOrArchive holds nothing; the expected message must name the
  // offending key, "hole".
  EXPECT_DEATH(NewAssetArchive({{"hole", AssetOrArchive()}}),
               "expected asset map to contain Assets and/or Archives; hole is");
}

}  // namespace
}  // namespace kestro
