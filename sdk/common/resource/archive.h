// Archives: the description of a tree of named blobs (a map of assets and archives, a local file
// or directory, or a remote archive file) that a resource takes as an input, and the operations
// that enumerate its members, write it as tar, tar+gzip or zip, and hash it.
//
// An archive is an assets archive when `Assets` is present (even empty); else a path archive when
// `Path` is set; else a URI archive when `URI` is set; else it has no contents. Archives are held
// by `std::shared_ptr`: `EnsureHash` changes the record in place.
//
// Member names never lead outside their archive: names read from tar and zip streams are cleaned
// and refused when absolute, climbing with "..", or naming nothing, and so are the names written.
//
// Example:
//   auto archive = NewPathArchive("site");  // a directory
//   Result<std::string> tgz = (*archive)->Bytes(ArchiveFormat::TarGZIPArchive);
#ifndef KESTRO_COMMON_RESOURCE_ARCHIVE_H_
#define KESTRO_COMMON_RESOURCE_ARCHIVE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/resource/archive_format.h"
#include "common/resource/asset.h"
#include "common/resource/blob.h"
#include "common/util/errors.h"
#include "common/util/httputil/url.h"
#include "common/util/result.h"
#include "kestro_assets_export.h"

namespace kestro::resource {

// The signature of a serialised archive (its key is kSigKey).
inline constexpr std::string_view kArchiveSig = "0def7320c3a5731c473e5ecbe6d01bc7";
// The members of a serialised archive.
inline constexpr std::string_view kArchiveHashProperty = "hash";
inline constexpr std::string_view kArchiveAssetsProperty = "assets";
inline constexpr std::string_view kArchivePathProperty = "path";
inline constexpr std::string_view kArchiveURIProperty = "uri";

struct Archive;

// One member of an assets archive: an asset or an archive. A null member is skipped.
using ArchiveMember = std::variant<std::shared_ptr<Asset>, std::shared_ptr<Archive>>;
using ArchiveMembers = std::map<std::string, ArchiveMember>;

// One member read from an archive.
struct ArchiveEntry {
  // The member's name: its path inside the archive.
  std::string name;
  // The member's contents.
  Blob blob;
};

// The end-of-archive marker that `ArchiveReader::Next` returns after the last member; test for it
// with `err.Is(EndOfArchive())`.
KESTRO_ASSETS_EXPORT const Error& EndOfArchive();

// Enumerates the members of an archive, one at a time. A member's blob is valid until the next
// call of `Next` or `Close` (reading it later fails).
class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // Releases the reader and what it reads from.
  [[nodiscard]] virtual Error Close() = 0;
  // The next member, or the error EndOfArchive() after the last one.
  [[nodiscard]] virtual Result<ArchiveEntry> Next() = 0;
};

// A source archive file or stream and its format (`stream` is null for NotArchive).
struct SourceArchive {
  // The archive's bytes; null for NotArchive.
  std::unique_ptr<ReadCloser> stream;
  // The format the bytes are in.
  ArchiveFormat format = ArchiveFormat::NotArchive;
};

// Two absent archives are equal, an absent and a present one are not; otherwise both hashes are
// ensured (a failure makes them unequal) and compared.
KESTRO_ASSETS_EXPORT bool Equals(Archive* a, Archive* b);

// A serialised archive record. Its kind is the first of assets, path and URI that it has.
struct KESTRO_ASSETS_EXPORT Archive {
  std::string Sig{};                       // signature; no operation here reads it
  std::string Hash{};                      // lower-case hexadecimal SHA-256, or empty
  std::optional<ArchiveMembers> Assets{};  // the members of an assets archive
  std::string Path{};                      // local archive file or directory
  std::string URI{};                       // remote archive file

  // Whether this is an assets archive (it has members).
  bool IsAssets() const { return Assets.has_value(); }
  // Whether this is a path archive: not an assets archive, and it has a path.
  bool IsPath() const { return !IsAssets() && !Path.empty(); }
  // Whether this is a URI archive: neither of the above, and it has a URI.
  bool IsURI() const { return !IsAssets() && !IsPath() && !URI.empty(); }
  // The members, the path or the URI when the archive is of that kind.
  std::optional<ArchiveMembers> GetAssets() const;
  std::optional<std::string> GetPath() const;
  std::optional<std::string> GetURI() const;
  // The parsed URI of a URI archive: nullopt when it is not one, the parse error when malformed.
  [[nodiscard]] Result<std::optional<util::httputil::URL>> GetURIURL() const;
  // Whether the archive has contents: it is an assets, path or URI archive.
  bool HasContents() const { return IsAssets() || IsPath() || IsURI(); }

  // Enumerates the members: an assets archive's in name order (sub-archives flattened, their
  // members named "<member>/<inner name>"); a directory's files in lexical walk order (".kestro"
  // skipped, symbolic links to directories not followed; anything that is neither a regular
  // file nor a directory refused); an archive file (a regular file) or URI in its format. A
  // member's blob yields no more than the size its archive declares.
  // REQUIRES: HasContents().
  [[nodiscard]] Result<std::unique_ptr<ArchiveReader>> Open() const;

  // Writes the archive to `out` in `format` (tar, tar+gzip or zip). A source archive file already
  // in that format is copied byte for byte; otherwise the members are written with fixed headers,
  // so writing twice gives the same bytes.
  // REQUIRES: HasContents(); `format` is TarArchive, TarGZIPArchive or ZIPArchive.
  [[nodiscard]] Error Write(ArchiveFormat format, Writer& out) const;
  // What Write would write, in memory: more than `limit` bytes (a small archive can expand to
  // far more) fail with "output exceeds the in-memory limit of <limit> bytes".
  [[nodiscard]] Result<std::string> Bytes(ArchiveFormat format,
                                          size_t limit = kMaxBufferedBytes) const;

  // The source archive file or stream of a path or URI archive whose name has an archive format.
  [[nodiscard]] Result<SourceArchive> ReadSourceArchive() const;

  // Computes `Hash` when it is empty: the SHA-256 of the source archive's bytes, or of the
  // archive written as tar. A present hash is never recomputed. An archive without contents
  // fails with "cannot read an archive that has no contents".
  [[nodiscard]] Error EnsureHash();

  // Equals(this, other); see the free function.
  bool Equals(Archive* other) { return resource::Equals(this, other); }
};

// Archives with the signature set and the hash computed.
// REQUIRES (NewAssetArchive): no member is null.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::shared_ptr<Archive>> NewAssetArchive(
    ArchiveMembers assets);
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::shared_ptr<Archive>> NewPathArchive(
    std::string path);
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::shared_ptr<Archive>> NewURIArchive(std::string uri);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_ARCHIVE_H_
