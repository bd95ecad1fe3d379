/*
 * Checks the plain-map form in both directions. The first tests look at the exact entries that
 * Serialize writes, the next feed its output or hand-built maps to the Deserialize functions, and
 * the last ones cover refusals. Throughout, they keep apart three results: a map that is simply
 * not an asset or archive gives a null pointer, a malformed one gives an error, and a null member
 * in a record being serialised ends the process.
 */
#include "common/resource/asset_serialize.h"

#include <gtest/gtest.h>

#include "common/resource/plain_types.h"

namespace kestro::resource {
namespace {

using PlainMap = std::map<std::string, Any>;

// Null both for a missing key and for a value that is not a string. The result points into `m`, so
// the map must outlive it.
const std::string* StringAt(const PlainMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second.value().As<std::string>();
}

TEST(SerializeTest, AssetCarriesOnlyItsNonEmptyFields) {
  const PlainMap text = Serialize(Asset{.Sig = "ignored", .Hash = "h", .Text = "t"});
  // Signature, hash and text make three; the record's own Sig, "ignored", is replaced by the
  // constant.
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(*StringAt(text, std::string(kSigKey)), kAssetSig);
  EXPECT_EQ(*StringAt(text, "hash"), "h");
  EXPECT_EQ(*StringAt(text, "text"), "t");

  // Path and URI are both written although the path alone decides the kind: with the signature
  // that is three entries again, and no "hash" or "text".
  const PlainMap path = Serialize(Asset{.Path = "p", .URI = "u"});
  EXPECT_EQ(path.size(), 3u);
  EXPECT_EQ(*StringAt(path, "path"), "p");
  EXPECT_EQ(*StringAt(path, "uri"), "u");
}

TEST(SerializeTest, ArchiveMembersNest) {
  // One asset and one archive as members take both branches of the variant, and the inner archive
  // shows that the conversion recurses.
  auto inner = std::make_shared<Archive>(Archive{.URI = "https://example.com/a.tgz"});
  const Archive archive{
      .Hash = "h",
      .Assets = ArchiveMembers{{"a", std::make_shared<Asset>(Asset{.Text = "x"})}, {"sub", inner}}};
  const PlainMap plain = Serialize(archive);
  EXPECT_EQ(*StringAt(plain, std::string(kSigKey)), kArchiveSig);
  EXPECT_EQ(*StringAt(plain, "hash"), "h");
  EXPECT_EQ(plain.count("path"), 0u);
  const PlainMap* members = plain.at("assets").value().As<PlainMap>();
  // ASSERT ends the test here, so the dereferences below never meet a null pointer.
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 2u);
  const PlainMap* a = members->at("a").value().As<PlainMap>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*StringAt(*a, std::string(kSigKey)), kAssetSig);
  const PlainMap* sub = members->at("sub").value().As<PlainMap>();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(*StringAt(*sub, "uri"), "https://example.com/a.tgz");

  // Present but empty members are kept; absent ones are left out.
  EXPECT_EQ(
      Serialize(Archive{.Assets = ArchiveMembers{}}).at("assets").value().As<PlainMap>()->size(),
      0u);
  // Counterpart of the check above: with no member map at all, the "assets" key is missing.
  EXPECT_EQ(Serialize(Archive{.Path = "p"}).count("assets"), 0u);
}

TEST(DeserializeTest, RoundTrips) {
  // Each field has its own letter, so two keys swapped on either side would show up.
  const Asset asset{.Hash = "h", .Text = "t", .Path = "p", .URI = "u"};
  Result<std::shared_ptr<Asset>> back = DeserializeAsset(Serialize(asset));
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_NE(*back, nullptr);
  // The signature in the map only identifies the kind; it is not copied into the record.
  EXPECT_EQ((*back)->Sig, "");
  EXPECT_EQ((*back)->Hash, "h");
  EXPECT_EQ((*back)->Text, "t");
  EXPECT_EQ((*back)->Path, "p");
  EXPECT_EQ((*back)->URI, "u");

  auto member = std::make_shared<Asset>(Asset{.Text = "x"});
  const Archive archive{
      .Hash = "h",
      .Assets =
          ArchiveMembers{{"a", member}, {"sub", std::make_shared<Archive>(Archive{.Path = "dir"})}},
      .URI = "u"};
  // Serialize turns members into plain maps, so this covers the branch of ReadMember that tries a
  // map as an asset and then as an archive. The pointer branches have their own test below.
  Result<std::shared_ptr<Archive>> arch = DeserializeArchive(Serialize(archive));
  ASSERT_TRUE(arch.ok()) << arch.error().Message();
  ASSERT_NE(*arch, nullptr);
  EXPECT_EQ((*arch)->Hash, "h");
  EXPECT_EQ((*arch)->URI, "u");
  // Checked before the accesses below, since an archive may also come back with no member map.
  ASSERT_TRUE((*arch)->Assets.has_value());
  ASSERT_EQ((*arch)->Assets->size(), 2u);
  EXPECT_EQ(std::get<std::shared_ptr<Asset>>((*arch)->Assets->at("a"))->Text, "x");
  EXPECT_EQ(std::get<std::shared_ptr<Archive>>((*arch)->Assets->at("sub"))->Path, "dir");
}

TEST(DeserializeTest, MembersMayBeRecords) {
  auto asset = std::make_shared<Asset>(Asset{.Text = "x"});
  auto archive = std::make_shared<Archive>(Archive{.Path = "d"});
  // Built by hand because Serialize writes members as plain maps and would not produce these
  // pointers.
  const PlainMap plain{{std::string(kSigKey), Any(std::string(kArchiveSig))},
                       {"assets", Any(PlainMap{{"a", Any(asset)}, {"b", Any(archive)}})}};
  Result<std::shared_ptr<Archive>> got = DeserializeArchive(plain);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The records are shared, not copied.
  EXPECT_EQ(std::get<std::shared_ptr<Asset>>((*got)->Assets->at("a")), asset);
  EXPECT_EQ(std::get<std::shared_ptr<Archive>>((*got)->Assets->at("b")), archive);
}

TEST(DeserializeTest, NotAnAssetOrArchive) {
  // No signature, one that is not a string, and an unknown string: all three must succeed with a
  // null pointer, for assets and archives alike.
  const PlainMap cases[] = {
      {},
      {{std::string(kSigKey), Any(1.0)}},
      {{std::string(kSigKey), Any(std::string("other"))}},
  };
  for (const PlainMap& plain : cases) {
    Result<std::shared_ptr<Asset>> asset = DeserializeAsset(plain);
    ASSERT_TRUE(asset.ok());
    EXPECT_EQ(*asset, nullptr);
    Result<std::shared_ptr<Archive>> archive = DeserializeArchive(plain);
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(*archive, nullptr);
  }
  // Each is the other's "not".
  EXPECT_EQ(*DeserializeAsset(Serialize(Archive{.Path = "p"})), nullptr);
  // A correct signature of the other kind is no error either; ReadMember depends on this to move
  // on from asset to archive.
  EXPECT_EQ(*DeserializeArchive(Serialize(Asset{.Text = "t"})), nullptr);
}

TEST(DeserializeTest, ArchiveMemberErrorsArePassedOn) {
  // The asset signature is valid, so the map is accepted as an asset and fails on the type of
  // "text". Without the signature the archive would instead report a member that is no asset or
  // archive.
  const PlainMap bad_member{{std::string(kSigKey), Any(std::string(kAssetSig))},
                            {"text", Any(true)}};
  const PlainMap plain{{std::string(kSigKey), Any(std::string(kArchiveSig))},
                       {"assets", Any(PlainMap{{"m", Any(bad_member)}})}};
  Result<std::shared_ptr<Archive>> got = DeserializeArchive(plain);
  ASSERT_FALSE(got.ok());
  // The member's message arrives as it is, without the name "m".
  EXPECT_EQ(got.error().Message(), "unexpected asset text of type bool");

  // The value is present and has the right type, but the pointer in it is null. Reading reports
  // this as an ordinary error that names the member.
  const PlainMap null_record{{std::string(kSigKey), Any(std::string(kArchiveSig))},
                             {"assets", Any(PlainMap{{"m", Any(std::shared_ptr<Asset>())}})}};
  got = DeserializeArchive(null_record);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "archive member 'm' is not an asset or archive");
}

// The same null member is fatal in this direction, because the record comes from the program
// itself and not from input.
TEST(SerializeDeathTest, NullArchiveMemberIsAProgrammingError) {
  const Archive archive{.Assets = ArchiveMembers{{"m", std::shared_ptr<Asset>()}}};
  // The death test runs the statement in a child process and matches the text against its error
  // output. The cast to void is there because the result is marked nodiscard.
  EXPECT_DEATH((void)Serialize(archive), "Unrecognized asset map type");
}

}  // namespace
}  // namespace kestro::resource
