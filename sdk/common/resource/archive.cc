#include "common/resource/archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/resource/internal/archive_writer.h"
#include "common/resource/internal/assets_reader.h"
#include "common/resource/internal/directory_reader.h"
#include "common/resource/internal/present_field.h"
#include "common/resource/internal/sha256.h"
#include "common/resource/internal/stream_reader.h"
#include "common/util/contract/contract.h"
#include "common/util/httputil/retry.h"

namespace kestro::resource {
namespace {

using util::httputil::URL;

// An archive file, which must be a regular file: a FIFO or a device may never end.
Result<std::unique_ptr<ReadCloser>> OpenArchiveFile(const std::string& path) {
  Result<std::unique_ptr<File>> file = File::Open(path);
  if (!file.ok()) return file.error();
  // Asked of the open file rather than the path, so the check and the later reading concern the
  // same file.
  Result<struct stat> st = (*file)->Stat();
  if (!st.ok()) return st.error();
  if (!S_ISREG(st->st_mode)) return Errorf("archive path '%v' is not a regular file", path);
  return std::unique_ptr<ReadCloser>(std::move(*file));
}

// The stream of an archive URI: a local file for "file", the fetched body for "http" and "https".
Result<std::unique_ptr<ReadCloser>> OpenURLStream(const URL& url) {
  if (url.Scheme == "file") {
    // Parts that a local path cannot express are refused rather than dropped. In a URI written
    // with one slash too few, for example, the first directory is parsed as the host and ends
    // here.
    if (!url.Host.empty()) return Errorf("file:// URIs cannot have a host: %v", url);
    if (url.User) return Errorf("file:// URIs cannot have a user: %v", url);
    if (!url.RawQuery.empty()) return Errorf("file:// URIs cannot have a query string: %v", url);
    if (!url.Fragment.empty()) return Errorf("file:// URIs cannot have a fragment: %v", url);
    return OpenArchiveFile(url.Path);
  }
  if (url.Scheme == "http" || url.Scheme == "https") {
    Result<std::string> body =
        util::httputil::FetchBody(url.String(), util::httputil::DefaultClient(), kMaxBufferedBytes);
    if (!body.ok()) return body.error();
    return std::unique_ptr<ReadCloser>(std::make_unique<StringReader>(std::move(*body)));
  }
  return Errorf("Unrecognized or unsupported URI scheme: %v", url.Scheme);
}

}  // namespace

const Error& EndOfArchive() {
  static const Error* eof = new Error(NewError("EOF"));
  return *eof;
}

std::optional<ArchiveMembers> Archive::GetAssets() const {
  if (!IsAssets()) return std::nullopt;
  return Assets;
}
std::optional<std::string> Archive::GetPath() const {
  return internal::PresentField(IsPath(), Path);
}
std::optional<std::string> Archive::GetURI() const { return internal::PresentField(IsURI(), URI); }

Result<std::optional<URL>> Archive::GetURIURL() const {
  if (!IsURI()) return std::optional<URL>();
  Result<URL> url = util::httputil::ParseURL(URI);
  if (!url.ok()) return url.error();
  return std::optional<URL>(std::move(*url));
}

Result<std::unique_ptr<ArchiveReader>> Archive::Open() const {
  util::contract::Assertf(HasContents(), "cannot read an archive that has no contents");
  if (IsAssets()) return internal::NewAssetsArchiveReader(*Assets);
  if (IsPath()) {
    // The format test comes before the look at the file system, so a directory whose path is
    // recognised as an archive is refused by OpenArchiveFile and not walked.
    if (const ArchiveFormat format = DetectArchiveFormat(Path);
        format != ArchiveFormat::NotArchive) {
      Result<std::unique_ptr<ReadCloser>> file = OpenArchiveFile(Path);
      if (!file.ok()) return file.error();
      return internal::ReadArchiveStream(std::move(*file), format);
    }
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) {
      return Errorf("couldn't read archive path '%v': %w", Path,
                    Errorf("stat %s: %s", Path, std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
      return Errorf("'%v' is neither a recognized archive type nor a directory", Path);
    }
    return internal::NewDirectoryArchiveReader(Path);
  }
  // Neither members nor a path, so the contents can only be a URI.
  Result<URL> url = util::httputil::ParseURL(URI);
  if (!url.ok()) return url.error();
  const ArchiveFormat format = DetectArchiveFormat(url->Path);
  // Refused before the stream is opened, so an unrecognised name costs no fetch. Only the URL's
  // path was examined, not its query string.
  if (format == ArchiveFormat::NotArchive) {
    return Errorf("file at URL '%v' is not a recognized archive format", *url);
  }
  Result<std::unique_ptr<ReadCloser>> stream = OpenURLStream(*url);
  if (!stream.ok()) return stream.error();
  return internal::ReadArchiveStream(std::move(*stream), format);
}

Result<SourceArchive> Archive::ReadSourceArchive() const {
  if (IsPath()) {
    if (const ArchiveFormat format = DetectArchiveFormat(Path);
        format != ArchiveFormat::NotArchive) {
      Result<std::unique_ptr<ReadCloser>> file = OpenArchiveFile(Path);
      if (!file.ok()) return file.error();
      return SourceArchive{std::move(*file), format};
    }
  } else if (IsURI()) {
    Result<URL> url = util::httputil::ParseURL(URI);
    if (!url.ok()) return url.error();
    if (const ArchiveFormat format = DetectArchiveFormat(url->Path);
        format != ArchiveFormat::NotArchive) {
      Result<std::unique_ptr<ReadCloser>> stream = OpenURLStream(*url);
      if (!stream.ok()) return stream.error();
      return SourceArchive{std::move(*stream), format};
    }
  }
  // An empty stream is not an error: it stands for members, a directory or an unrecognised name,
  // and the caller goes on to Open, which reports what is wrong, if anything.
  return SourceArchive{};
}

Error Archive::Write(ArchiveFormat format, Writer& out) const {
  Result<SourceArchive> source = ReadSourceArchive();
  if (!source.ok()) return source.error();
  // Three outcomes: without a source stream the members are read through Open; a source in another
  // format has its stream moved into a reader for conversion; a source already in the asked format
  // is marked by a null reader. Only in the last case may source->stream be used below.
  Result<std::unique_ptr<ArchiveReader>> reader = [&]() -> Result<std::unique_ptr<ArchiveReader>> {
    if (!source->stream) return Open();
    if (source->format == format) return std::unique_ptr<ArchiveReader>();
    // Read the source already opened rather than opening it a second time (for a URI, a second
    // fetch): it is exactly what Open would read.
    return internal::ReadArchiveStream(std::move(source->stream), source->format);
  }();
  if (!reader.ok()) return reader.error();
  if (!*reader) {
    // Already in the asked format: copied byte for byte.
    Result<int64_t> copied = Copy(out, *source->stream);
    util::contract::IgnoreClose(*source->stream);
    return copied.error();
  }
  Error err = internal::WriteArchive(**reader, format, out);
  util::contract::IgnoreClose(**reader);
  return err;
}

Result<std::string> Archive::Bytes(ArchiveFormat format, size_t limit) const {
  StringWriter out(limit);
  if (Error err = Write(format, out)) return err;
  return std::move(out.str());
}

Error Archive::EnsureHash() {
  // A hash already present is kept without reading anything, so changing the contents afterwards
  // does not refresh it.
  if (!Hash.empty()) return {};
  // An archive from outside (a decoded answer) may name no contents at all: that is an error
  // here, not the programming error that opening it would be.
  if (!HasContents()) return NewError("cannot read an archive that has no contents");
  Result<SourceArchive> source = ReadSourceArchive();
  if (!source.ok()) return source.error();
  internal::Sha256Writer digest;
  // An archive file is hashed over its bytes as they stand, so the same members packed in two
  // formats hash differently. Members and directories have no such bytes and are hashed over the
  // tar form that WriteArchive produces.
  if (source->stream) {
    Result<int64_t> copied = Copy(digest, *source->stream);
    util::contract::IgnoreClose(*source->stream);
    if (!copied.ok()) return copied.error();
  } else {
    Result<std::unique_ptr<ArchiveReader>> reader = Open();
    if (!reader.ok()) return reader.error();
    Error err = internal::WriteArchive(**reader, ArchiveFormat::TarArchive, digest);
    util::contract::IgnoreClose(**reader);
    if (err) return err;
  }
  Result<std::string> hex = digest.HexDigest();
  if (!hex.ok()) return hex.error();
  // Set only once everything has succeeded; after a failure it stays empty and the next call tries
  // again.
  Hash = std::move(*hex);
  return {};
}

bool Equals(Archive* a, Archive* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // EnsureHash may read the source and fills in Hash, which is why the pointers are not const. A
  // failure counts as unequal, even when a and b are the same archive.
  if (a->EnsureHash() || b->EnsureHash()) return false;
  return a->Hash == b->Hash;
}

namespace {

Result<std::shared_ptr<Archive>> Hashed(Archive archive) {
  auto shared = std::make_shared<Archive>(std::move(archive));
  if (Error err = shared->EnsureHash()) return err;
  return shared;
}

}  // namespace

Result<std::shared_ptr<Archive>> NewAssetArchive(ArchiveMembers assets) {
  for (const auto& [name, member] : assets) {
    // One generic lambda covers each pointer type the variant can hold; a null is caught here,
    // before hashing walks the members.
    const bool present = std::visit([](const auto& p) { return p != nullptr; }, member);
    util::contract::Requiref(present, "assets", "archive member %q is null", name);
  }
  return Hashed(Archive{.Sig = std::string(kArchiveSig), .Assets = std::move(assets)});
}
Result<std::shared_ptr<Archive>> NewPathArchive(std::string path) {
  return Hashed(Archive{.Sig = std::string(kArchiveSig), .Path = std::move(path)});
}
Result<std::shared_ptr<Archive>> NewURIArchive(std::string uri) {
  // For http and https the body is fetched now, for the hash, and requested again by each later
  // Open or Write.
  return Hashed(Archive{.Sig = std::string(kArchiveSig), .URI = std::move(uri)});
}

}  // namespace kestro::resource
