/*
 * Converts assets and archives to plain maps marked with a signature, and back. Serialize writes
 * the signature and then the fields that hold something, going down through the members of an
 * archive. Reading starts from the signature: a map without the expected one gives a null pointer
 * and no error, which lets ReadMember try a map first as an asset and then as an archive. A map
 * that has the signature but holds unusable data is an error, and the first error ends the whole
 * read, nested archives included.
 */
#include "common/resource/asset_serialize.h"

#include <string_view>
#include <utility>
#include <variant>

#include "common/resource/plain_types.h"
#include "common/util/contract/contract.h"
#include "common/util/errors.h"
#include "common/util/sprintf.h"

namespace kestro::resource {

namespace {

using PlainMap = std::map<std::string, Any>;

// A plain value's type as `%T` prints it: its description's name, "<nil>" for the absent value.
struct PlainTypeName {
  // Borrowed: the value must outlive the Errorf call that formats it.
  const Value* value;
};

// Emptiness is tested first, so type() is asked for a name only when there is a value.
std::string KestroTypeName(const PlainTypeName& t) {
  return t.value->empty() ? "<nil>" : t.value->type()->name();
}

// Supplies the text for %T in the messages below: a "text" member holding true gives "unexpected
// asset text of type bool".
void KestroFormat(FormatState& st, const PlainTypeName& t) {
  st.FormatString(KestroTypeName(t), "type");
}

bool HasSignature(const PlainMap& plain, std::string_view signature) {
  auto it = plain.find(std::string(kSigKey));
  if (it == plain.end()) return false;
  // A signature entry of another type, such as the number 1.0, counts as no signature and is not
  // reported as an error.
  const std::string* sig = it->second.value().As<std::string>();
  return sig != nullptr && *sig == signature;
}

// Copies the string member `name` of `plain`, when present, into `out`. A member of another type
// fails with the message `format`, which takes the member's type.
Error ReadString(const PlainMap& plain, std::string_view name, std::string_view format,
                 std::string& out) {
  auto it = plain.find(std::string(name));
  // A missing member is fine and leaves `out` untouched, so the field of a new record stays empty.
  if (it == plain.end()) return Error();
  const Value& value = it->second.value();
  if (const std::string* s = value.As<std::string>()) {
    out = *s;
    return Error();
  }
  // A member that is present but null also ends here and is reported as type "<nil>"; only leaving
  // the key out means "not set".
  return Errorf(format, PlainTypeName{&value});
}

void PutIfNotEmpty(PlainMap& plain, std::string_view name, const std::string& value) {
  // Empty and unset look the same in the plain form. An asset with empty text and no hash becomes
  // the signature alone, and reads back as an empty text asset.
  if (!value.empty()) plain.emplace(name, Any(value));
}

// The archive member that `member` holds: an Asset or Archive pointer, or a plain map that
// describes one. A null pointer when it is none of those.
Result<std::optional<ArchiveMember>> ReadMember(const Value& member) {
  // The pointer itself is passed on, so the archive shares the record with the caller. A null
  // pointer fails this test, falls through the ones below and ends as nullopt.
  if (const auto* asset = member.As<std::shared_ptr<Asset>>(); asset && *asset) {
    return std::optional<ArchiveMember>(*asset);
  }
  if (const auto* archive = member.As<std::shared_ptr<Archive>>(); archive && *archive) {
    return std::optional<ArchiveMember>(*archive);
  }
  const PlainMap* plain = member.As<PlainMap>();
  if (plain == nullptr) return std::optional<ArchiveMember>();
  // Three outcomes: an error means the map is signed as an asset but malformed, and trying it as
  // an archive would hide that; a null pointer means another signature, so the archive is tried;
  // otherwise the asset is the member.
  Result<std::shared_ptr<Asset>> asset = DeserializeAsset(*plain);
  if (!asset.ok()) return asset.error();
  if (*asset) return std::optional<ArchiveMember>(*std::move(asset));
  Result<std::shared_ptr<Archive>> archive = DeserializeArchive(*plain);
  if (!archive.ok()) return archive.error();
  if (*archive) return std::optional<ArchiveMember>(*std::move(archive));
  return std::optional<ArchiveMember>();
}

}  // namespace

std::map<std::string, Any> Serialize(const Asset& asset) {
  // The constant is written whatever asset.Sig holds, so a record built by hand with no signature
  // still serialises as an asset.
  PlainMap plain{{std::string(kSigKey), Any(std::string(kAssetSig))}};
  PutIfNotEmpty(plain, kAssetHashProperty, asset.Hash);
  PutIfNotEmpty(plain, kAssetTextProperty, asset.Text);
  PutIfNotEmpty(plain, kAssetPathProperty, asset.Path);
  PutIfNotEmpty(plain, kAssetURIProperty, asset.URI);
  return plain;
}

std::map<std::string, Any> Serialize(const Archive& archive) {
  PlainMap plain{{std::string(kSigKey), Any(std::string(kArchiveSig))}};
  PutIfNotEmpty(plain, kArchiveHashProperty, archive.Hash);
  // An archive with an empty member map writes an empty "assets" map, while one without members
  // leaves the key out. DeserializeArchive restores the same difference.
  if (archive.Assets) {
    PlainMap members;
    for (const auto& [name, member] : *archive.Assets) {
      // The variant's type picks the Serialize overload, so a nested archive recurses through this
      // loop.
      std::visit(
          [&](const auto& record) {
            // The check must precede the dereference below. A null member is a caller's mistake
            // and ends the process instead of returning an error.
            if (record == nullptr) util::contract::Failf("Unrecognized asset map type %v", "<nil>");
            members.emplace(name, Any(Serialize(*record)));
          },
          member);
    }
    plain.emplace(kArchiveAssetsProperty, Any(std::move(members)));
  }
  PutIfNotEmpty(plain, kArchivePathProperty, archive.Path);
  PutIfNotEmpty(plain, kArchiveURIProperty, archive.URI);
  return plain;
}

Result<std::shared_ptr<Asset>> DeserializeAsset(const std::map<std::string, Any>& plain) {
  if (!HasSignature(plain, kAssetSig)) return std::shared_ptr<Asset>();
  // Nothing here requires exactly one of text, path and URI. If several are set all are kept, and
  // the asset's own order of path, URI, text decides its kind.
  auto asset = std::make_shared<Asset>();
  // Each failure returns at once, and the half-filled record is dropped with it.
  if (Error err =
          ReadString(plain, kAssetHashProperty, "unexpected asset hash of type %T", asset->Hash)) {
    return err;
  }
  if (Error err =
          ReadString(plain, kAssetTextProperty, "unexpected asset text of type %T", asset->Text)) {
    return err;
  }
  if (Error err =
          ReadString(plain, kAssetPathProperty, "unexpected asset path of type %T", asset->Path)) {
    return err;
  }
  if (Error err =
          ReadString(plain, kAssetURIProperty, "unexpected asset URI of type %T", asset->URI)) {
    return err;
  }
  return asset;
}

Result<std::shared_ptr<Archive>> DeserializeArchive(const std::map<std::string, Any>& plain) {
  if (!HasSignature(plain, kArchiveSig)) return std::shared_ptr<Archive>();
  auto archive = std::make_shared<Archive>();
  if (Error err = ReadString(plain, kArchiveHashProperty, "unexpected archive hash of type %T",
                             archive->Hash)) {
    return err;
  }
  if (auto it = plain.find(std::string(kArchiveAssetsProperty)); it != plain.end()) {
    ArchiveMembers members;
    const Value& assets = it->second.value();
    // A null "assets" skips the loop and gives an archive with an empty member map, which differs
    // from a missing key, where Assets stays unset.
    if (!assets.empty()) {
      const PlainMap* map = assets.As<PlainMap>();
      if (map == nullptr) {
        return Errorf("unexpected archive contents of type %T", PlainTypeName{&assets});
      }
      for (const auto& [name, value] : *map) {
        // Nested archives come back through DeserializeArchive here, so an error deep inside
        // reaches the outermost caller unchanged, without the names of the enclosing members.
        Result<std::optional<ArchiveMember>> member = ReadMember(value.value());
        if (!member.ok()) return member.error();
        // The read went well but found neither a usable pointer nor a map with a known signature.
        if (!*member) return Errorf("archive member '%v' is not an asset or archive", name);
        // The first star opens the Result and the second the optional. Names come from a map and
        // are unique, so each emplace inserts.
        members.emplace(name, **std::move(member));
      }
    }
    // Assigned only once all members have been read.
    archive->Assets = std::move(members);
  }
  if (Error err = ReadString(plain, kArchivePathProperty, "unexpected archive path of type %T",
                             archive->Path)) {
    return err;
  }
  if (Error err = ReadString(plain, kArchiveURIProperty, "unexpected archive URI of type %T",
                             archive->URI)) {
    return err;
  }
  return archive;
}

}  // namespace kestro::resource
