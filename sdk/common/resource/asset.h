// Assets: the description of one blob of bytes (inline text, a local file or a remote URI) that
// a resource takes as an input, and the operations that read it and hash it.
//
// An asset is a path asset when `Path` is set; else a URI asset when `URI` is set; else a text
// asset (possibly with empty text). Assets are held by `std::shared_ptr`: `EnsureHash` changes the
// record in place, so every holder sees the hash.
//
// Example:
//   Result<std::shared_ptr<Asset>> asset = NewTextAsset("<html>hello</html>");
//   // (*asset)->Hash is the SHA-256 of the text
//   Result<Blob> blob = (*asset)->Read();
#ifndef KESTRO_COMMON_RESOURCE_ASSET_H_
#define KESTRO_COMMON_RESOURCE_ASSET_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/resource/blob.h"
#include "common/util/errors.h"
#include "common/util/httputil/url.h"
#include "common/util/result.h"
#include "kestro_assets_export.h"

namespace kestro::resource {

// The key under which a serialised asset or archive carries its signature.
inline constexpr std::string_view kSigKey = "4dabf18193072939515e22adb298388d";
// The signature of a serialised asset.
inline constexpr std::string_view kAssetSig = "c44067f5952c0a294b673a41bacd8c17";
// The members of a serialised asset.
inline constexpr std::string_view kAssetHashProperty = "hash";
inline constexpr std::string_view kAssetTextProperty = "text";
inline constexpr std::string_view kAssetPathProperty = "path";
inline constexpr std::string_view kAssetURIProperty = "uri";

struct Asset;

// Two absent assets are equal, an absent and a present one are not; otherwise both hashes are
// ensured (a failure makes them unequal) and compared.
KESTRO_ASSETS_EXPORT bool Equals(Asset* a, Asset* b);

// A serialised asset record. Its kind is the first of path, URI and text that it has.
struct KESTRO_ASSETS_EXPORT Asset {
  std::string Sig{};   // signature; no operation here reads it
  std::string Hash{};  // lower-case hexadecimal SHA-256 of the contents, or empty
  std::string Text{};  // inline contents
  std::string Path{};  // local file path
  std::string URI{};   // remote location

  // Whether this is a path asset: it has a path.
  bool IsPath() const { return !Path.empty(); }
  // Whether this is a URI asset: no path, and it has a URI.
  bool IsURI() const { return !IsPath() && !URI.empty(); }
  // Whether this is a text asset: neither of the above (the text may be empty).
  bool IsText() const { return !IsPath() && !IsURI(); }
  // The text, path or URI when the asset is of that kind.
  std::optional<std::string> GetText() const;
  std::optional<std::string> GetPath() const;
  std::optional<std::string> GetURI() const;
  // The parsed URI of a URI asset: nullopt when it is not one, the parse error when malformed.
  [[nodiscard]] Result<std::optional<util::httputil::URL>> GetURIURL() const;
  // An asset always has contents.
  bool HasContents() const { return true; }

  // Whether a text asset holds serialised program code: a text matching each of
  // "function __.*", "    with\({ .* }\) {" and "  }\).apply\(.*\).apply\(this, arguments\);".
  // Path and URI assets never do.
  bool IsUserProgramCode() const;

  // Opens the contents: the file of a path asset, which must be a regular file; a "file", "http"
  // or "https" URI (remote ones fetched with retries into memory, at most kMaxBufferedBytes, and
  // only from an answer with a 2xx status); the text of a text asset.
  [[nodiscard]] Result<Blob> Read() const;
  // All of the contents; more than `limit` bytes are an error.
  [[nodiscard]] Result<std::string> Bytes(size_t limit = kMaxBufferedBytes) const;

  // Computes `Hash` from the contents when it is empty; a present hash is never recomputed.
  [[nodiscard]] Error EnsureHash();

  // Equals(this, other); see the free function.
  bool Equals(Asset* other) { return resource::Equals(this, other); }
};

// Assets with the signature set and the hash computed.
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::shared_ptr<Asset>> NewTextAsset(std::string text);
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::shared_ptr<Asset>> NewPathAsset(std::string path);
[[nodiscard]] KESTRO_ASSETS_EXPORT Result<std::shared_ptr<Asset>> NewURIAsset(std::string uri);

}  // namespace kestro::resource

#endif  // KESTRO_COMMON_RESOURCE_ASSET_H_
