/*
 * Opens an asset's contents as a `Blob` and derives its bytes, its hash and equality from that.
 * `Read` picks the source by kind: a path or a "file" URI streams from disk, an "http" or "https"
 * URI is fetched into memory, and text is wrapped as it is. `Bytes` and `EnsureHash` both go
 * through `Read`, except that `Bytes` returns text directly. The factories hash before they
 * return, so a source that cannot be read fails at creation.
 */
#include "common/resource/asset.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include "common/resource/internal/present_field.h"
#include "common/resource/internal/sha256.h"
#include "common/util/contract/contract.h"
#include "common/util/httputil/retry.h"

namespace kestro::resource {
namespace {

using util::httputil::URL;

// The blob of a "file" URI: local files only, named by the URI's path alone.
Result<Blob> ReadFileURI(const URL& url) {
  if (url.User) return Errorf("file:// URIs cannot have a user: %v", url);
  if (!url.RawQuery.empty()) return Errorf("file:// URIs cannot have a query string: %v", url);
  if (!url.Fragment.empty()) return Errorf("file:// URIs cannot have a fragment: %v", url);
  if (!url.Host.empty() && url.Host != "localhost") {
    return Errorf("file:// host '%v' not supported (only localhost)", url.Host);
  }
  Result<std::unique_ptr<File>> file = File::Open(url.Path);
  if (!file.ok()) return file.error();
  return NewFileBlob(std::move(*file));
}

}  // namespace

std::optional<std::string> Asset::GetText() const { return internal::PresentField(IsText(), Text); }
std::optional<std::string> Asset::GetPath() const { return internal::PresentField(IsPath(), Path); }
std::optional<std::string> Asset::GetURI() const { return internal::PresentField(IsURI(), URI); }

Result<std::optional<util::httputil::URL>> Asset::GetURIURL() const {
  // An empty optional inside a successful result means "not a URI asset", which keeps it distinct
  // from a parse error.
  if (!IsURI()) return std::optional<URL>();
  Result<URL> url = util::httputil::ParseURL(URI);
  if (!url.ok()) return url.error();
  return std::optional<URL>(std::move(*url));
}

bool Asset::IsUserProgramCode() const {
  if (!IsText()) return false;
  // The patterns are compiled once, on the first call for a text asset. In RE2 `.` does not match
  // a newline by default, so each pattern must match within a single line, though the three may
  // match on different lines in any order.
  static const RE2 kFunction("function __.*");
  static const RE2 kWith("    with\\({ .* }\\) {");
  static const RE2 kApply("  }\\).apply\\(.*\\).apply\\(this, arguments\\);");
  return RE2::PartialMatch(Text, kFunction) && RE2::PartialMatch(Text, kWith) &&
         RE2::PartialMatch(Text, kApply);
}

Result<Blob> Asset::Read() const {
  if (IsPath()) {
    Result<std::unique_ptr<File>> file = File::Open(Path);
    if (!file.ok()) return Errorf("failed to open asset file '%v': %w", Path, file.error());
    Result<struct stat> st = (*file)->Stat();
    if (!st.ok()) return Errorf("failed to stat asset file '%v': %w", Path, st.error());
    if (S_ISDIR(st->st_mode)) {
      return Errorf("asset path '%v' is a directory; try using an archive", Path);
    }
    // A FIFO or a device has no size to check the contents against, and may never end.
    if (!S_ISREG(st->st_mode)) return Errorf("asset path '%v' is not a regular file", Path);
    // The size is the one at the time of the stat; `EnsureHash` later compares it with the bytes
    // actually read.
    return Blob(std::move(*file), static_cast<int64_t>(st->st_size));
  }
  if (IsURI()) {
    Result<URL> url = util::httputil::ParseURL(URI);
    if (!url.ok()) return url.error();
    if (url->Scheme == "file") return ReadFileURI(*url);
    if (url->Scheme == "http" || url->Scheme == "https") {
      Result<std::string> body =
          util::httputil::FetchBody(URI, util::httputil::DefaultClient(), kMaxBufferedBytes);
      if (!body.ok()) return body.error();
      return NewByteBlob(std::move(*body));
    }
    return Errorf("Unrecognized or unsupported URI scheme: %v", url->Scheme);
  }
  return NewByteBlob(Text);
}

Result<std::string> Asset::Bytes(size_t limit) const {
  if (IsText()) {
    if (Text.size() > limit) return Errorf("asset exceeds the in-memory limit of %d bytes", limit);
    return Text;
  }
  Result<Blob> blob = Read();
  if (!blob.ok()) return blob.error();
  // Refuses an oversized blob before reading any of it. Testing for a positive size first keeps a
  // negative one from turning into a huge unsigned number in the cast.
  if (blob->Size() > 0 && static_cast<uint64_t>(blob->Size()) > limit) {
    return Errorf("asset of %d bytes exceeds the in-memory limit of %d bytes", blob->Size(), limit);
  }
  // The limit is passed again because the stream may yield more than its stated size, as when a
  // file grows after it was opened.
  Result<std::string> bytes = ReadAll(*blob, limit);
  util::contract::IgnoreError(blob->Close());
  return bytes;
}

Error Asset::EnsureHash() {
  if (!Hash.empty()) return {};
  Result<Blob> blob = Read();
  if (!blob.ok()) return blob.error();
  internal::Sha256Writer digest;
  Result<int64_t> read = Copy(digest, *blob);
  util::contract::IgnoreError(blob->Close());
  if (!read.ok()) return read.error();
  // A file that grows or shrinks between the stat and the end of the read fails here: 10 bytes
  // stated and 12 read is an error, and `Hash` stays empty, so a later call tries again.
  if (*read != blob->Size()) {
    return Errorf("incorrect blob size: expected %v, got %v", blob->Size(), *read);
  }
  Result<std::string> hex = digest.HexDigest();
  if (!hex.ok()) return hex.error();
  Hash = std::move(*hex);
  return {};
}

bool Equals(Asset* a, Asset* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // Hashes cover contents only, so a text asset "hello" equals a path asset whose file holds those
  // five bytes. If `a` fails, `b` is not hashed.
  if (a->EnsureHash() || b->EnsureHash()) return false;
  return a->Hash == b->Hash;
}

namespace {

Result<std::shared_ptr<Asset>> Hashed(Asset asset) {
  auto shared = std::make_shared<Asset>(std::move(asset));
  if (Error err = shared->EnsureHash()) return err;
  return shared;
}

}  // namespace

Result<std::shared_ptr<Asset>> NewTextAsset(std::string text) {
  return Hashed(Asset{.Sig = std::string(kAssetSig), .Text = std::move(text)});
}
Result<std::shared_ptr<Asset>> NewPathAsset(std::string path) {
  return Hashed(Asset{.Sig = std::string(kAssetSig), .Path = std::move(path)});
}
Result<std::shared_ptr<Asset>> NewURIAsset(std::string uri) {
  return Hashed(Asset{.Sig = std::string(kAssetSig), .URI = std::move(uri)});
}

}  // namespace kestro::resource
