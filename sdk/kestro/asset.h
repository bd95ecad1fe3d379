// The asset and archive values programs pass as inputs.
//
//   kestro::Asset page = kestro::NewFileAsset("site/index.html");
//   kestro::Archive site = kestro::NewAssetArchive({{"index.html", page},
//                                                   {"img", kestro::NewFileArchive("site/img")}});
//
// An asset describes one blob (inline text, a local path or a URI); an archive a tree of named
// blobs (a map of members, a local path or a URI). Neither reads any contents: the engine does.
// Both are immutable values. `AssetOrArchive` holds either, like an interface value.
#ifndef KESTRO_KESTRO_ASSET_H_
#define KESTRO_KESTRO_ASSET_H_

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/call_context.h"
#include "kestro/families_fwd.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro {

class Asset;
class Archive;

// Either an asset or an archive (or, default-constructed, neither).
class KESTRO_RUNTIME_EXPORT AssetOrArchive {
 public:
  // Holds neither.
  AssetOrArchive() = default;
  // Holds the asset or archive given.
  AssetOrArchive(Asset a);    // NOLINT(google-explicit-constructor): like an interface value
  AssetOrArchive(Archive a);  // NOLINT(google-explicit-constructor)

  // The held asset or archive; null when it holds the other kind or nothing.
  const Asset* asset() const;
  // The held archive; null when it holds an asset or nothing.
  const Archive* archive() const;
  // Whether it holds neither.
  bool empty() const { return value_.empty(); }
  // The held asset or archive as a value; empty when it holds neither.
  const Value& value() const { return value_; }

  // The description of the type "kestro.AssetOrArchive".
  static TypeDecl KestroDescribe();

 private:
  Value value_;
};

// An asset: a path, inline text or a URI.
class KESTRO_RUNTIME_EXPORT Asset : public InputValue {
 public:
  // The empty asset: no path, text or URI.
  Asset() = default;

  // The input interfaces an Asset converts to implicitly.
  using kestro_interfaces = std::tuple<AssetInput, AssetOrArchiveInput>;
  // The description of the type "kestro.Asset".
  static TypeDecl KestroDescribe();

  // The local path of a file asset; empty for the other kinds.
  const std::string& Path() const { return path_; }
  // The text of a string asset; empty for the other kinds.
  const std::string& Text() const { return text_; }
  // The URI of a remote asset; empty for the other kinds.
  const std::string& URI() const { return uri_; }
  // Set on the values that output unmarshalling makes for asset-typed outputs: such a value stands
  // for an asset the program cannot see and is refused as an input.
  bool invalid() const { return invalid_; }

  // The description of Asset: an asset input resolves to the asset itself.
  const Type* ElementType() const;
  // An AssetOutput settled with this asset: known, not secret, without dependencies.
  AssetOutput ToAssetOutput() const;
  AssetOutput ToAssetOutputWithContext(const CallContext& ctx) const;
  // An AssetOrArchiveOutput settled with this asset.
  AssetOrArchiveOutput ToAssetOrArchiveOutput() const;
  AssetOrArchiveOutput ToAssetOrArchiveOutputWithContext(const CallContext& ctx) const;

  // Assets compare by kind and contents.
  friend bool operator==(const Asset& a, const Asset& b) {
    return a.path_ == b.path_ && a.text_ == b.text_ && a.uri_ == b.uri_ && a.invalid_ == b.invalid_;
  }

 private:
  friend Asset NewFileAsset(std::string path);
  friend Asset NewStringAsset(std::string text);
  friend Asset NewRemoteAsset(std::string uri);
  friend Asset NewInvalidAsset();

  std::string path_;
  std::string text_;
  std::string uri_;
  bool invalid_ = false;
};

// An archive: named members, a path (a file in an archive format, or a directory) or a URI.
class KESTRO_RUNTIME_EXPORT Archive : public InputValue {
 public:
  // The empty archive: no members, path or URI.
  Archive() = default;

  // The input interfaces an Archive converts to implicitly.
  using kestro_interfaces = std::tuple<ArchiveInput, AssetOrArchiveInput>;
  // The description of the type "kestro.Archive".
  static TypeDecl KestroDescribe();

  // The members of an archive built from them; null for a path or URI archive.
  const std::map<std::string, AssetOrArchive>* Assets() const {
    return assets_ ? &*assets_ : nullptr;
  }
  // The local path of a file archive; empty for the other kinds.
  const std::string& Path() const { return path_; }
  // The URI of a remote archive; empty for the other kinds.
  const std::string& URI() const { return uri_; }
  // Set as for Asset::invalid: the value stands for an archive the program cannot see.
  bool invalid() const { return invalid_; }

  // The description of Archive: an archive input resolves to the archive itself.
  const Type* ElementType() const;
  // An ArchiveOutput settled with this archive: known, not secret, without dependencies.
  ArchiveOutput ToArchiveOutput() const;
  ArchiveOutput ToArchiveOutputWithContext(const CallContext& ctx) const;
  // An AssetOrArchiveOutput settled with this archive.
  AssetOrArchiveOutput ToAssetOrArchiveOutput() const;
  AssetOrArchiveOutput ToAssetOrArchiveOutputWithContext(const CallContext& ctx) const;

 private:
  friend Archive NewFileArchive(std::string path);
  friend Archive NewRemoteArchive(std::string uri);
  friend Archive NewAssetArchive(std::map<std::string, AssetOrArchive> assets);
  friend Archive NewInvalidArchive();

  std::optional<std::map<std::string, AssetOrArchive>> assets_;
  std::string path_;
  std::string uri_;
  bool invalid_ = false;
};

// An asset of the local file at `path`.
KESTRO_RUNTIME_EXPORT Asset NewFileAsset(std::string path);
KESTRO_RUNTIME_EXPORT Asset NewStringAsset(std::string text);
KESTRO_RUNTIME_EXPORT Asset NewRemoteAsset(std::string uri);
KESTRO_RUNTIME_EXPORT Archive NewFileArchive(std::string path);
KESTRO_RUNTIME_EXPORT Archive NewRemoteArchive(std::string uri);
// REQUIRES: every member holds an asset or an archive ("expected asset map to contain Assets
// and/or Archives; %s is %v").
KESTRO_RUNTIME_EXPORT Archive NewAssetArchive(std::map<std::string, AssetOrArchive> assets);
// The values output unmarshalling produces for asset and archive outputs.
KESTRO_RUNTIME_EXPORT Asset NewInvalidAsset();
KESTRO_RUNTIME_EXPORT Archive NewInvalidArchive();

}  // namespace kestro

#endif  // KESTRO_KESTRO_ASSET_H_
