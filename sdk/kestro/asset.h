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
  AssetOrArchive() = default;
  AssetOrArchive(Asset a);    // NOLINT(google-explicit-constructor): like an interface value
  AssetOrArchive(Archive a);  // NOLINT(google-explicit-constructor)

  // The held asset or archive; null when it holds the other kind or nothing.
  const Asset* asset() const;
  const Archive* archive() const;
  bool empty() const { return value_.empty(); }
  const Value& value() const { return value_; }

  static TypeDecl KestroDescribe();

 private:
  Value value_;
};

// An asset: a path, inline text or a URI.
class KESTRO_RUNTIME_EXPORT Asset : public InputValue {
 public:
  Asset() = default;

  using kestro_interfaces = std::tuple<AssetInput, AssetOrArchiveInput>;
  static TypeDecl KestroDescribe();

  const std::string& Path() const { return path_; }
  const std::string& Text() const { return text_; }
  const std::string& URI() const { return uri_; }
  // Set on the values that output unmarshalling makes for asset-typed outputs: such a value stands
  // for an asset the program cannot see and is refused as an input.
  bool invalid() const { return invalid_; }

  const Type* ElementType() const;
  AssetOutput ToAssetOutput() const;
  AssetOutput ToAssetOutputWithContext(const CallContext& ctx) const;
  AssetOrArchiveOutput ToAssetOrArchiveOutput() const;
  AssetOrArchiveOutput ToAssetOrArchiveOutputWithContext(const CallContext& ctx) const;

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
  Archive() = default;

  using kestro_interfaces = std::tuple<ArchiveInput, AssetOrArchiveInput>;
  static TypeDecl KestroDescribe();

  // The members of an archive built from them; null for a path or URI archive.
  const std::map<std::string, AssetOrArchive>* Assets() const {
    return assets_ ? &*assets_ : nullptr;
  }
  const std::string& Path() const { return path_; }
  const std::string& URI() const { return uri_; }
  bool invalid() const { return invalid_; }

  const Type* ElementType() const;
  ArchiveOutput ToArchiveOutput() const;
  ArchiveOutput ToArchiveOutputWithContext(const CallContext& ctx) const;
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
