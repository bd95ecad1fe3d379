/*
 * Describes assets and archives to the type system, turns them into outputs and builds them
 * through factory functions. AssetOrArchive is a holder around one Value, and its held and hold
 * hooks let generic code look inside it or fill it. Asset and Archive share ObjectDecl, which
 * registers the conversions that their member functions also offer directly. Each conversion wraps
 * a value that is already at hand, so the resulting output is resolved from the start.
 */
#include "kestro/asset.h"

#include "common/util/contract/contract.h"
#include "kestro/families.h"
#include "kestro/families_support.h"

namespace kestro {

namespace fi = families_internal;

AssetOrArchive::AssetOrArchive(Asset a) : value_(Value::Of(std::move(a))) {}
AssetOrArchive::AssetOrArchive(Archive a) : value_(Value::Of(std::move(a))) {}

// At most one of asset() and archive() is non-null, since value_ holds a single type. Both are
// null when it is empty.
const Asset* AssetOrArchive::asset() const { return value_.As<Asset>(); }
const Archive* AssetOrArchive::archive() const { return value_.As<Archive>(); }

TypeDecl AssetOrArchive::KestroDescribe() {
  TypeOps ops = type_internal::BasicOps<AssetOrArchive>();
  // An empty holder reports null rather than a pointer to an empty Value, so callers such as
  // InputResult can test the pointer alone.
  ops.held = [](const void* p) -> const Value* {
    const auto* h = static_cast<const AssetOrArchive*>(p);
    return h->value_.empty() ? nullptr : &h->value_;
  };
  ops.hold = [](void* p, Value v) { static_cast<AssetOrArchive*>(p)->value_ = std::move(v); };
  return TypeDecl(Kind::kAny, "kestro.AssetOrArchive").Interface().Ops(ops);
}

namespace {

// What the two object kinds share in their descriptions: opaque values the walkers pass through,
// inputs of themselves, members of the asset-or-archive abstraction.
template <class T, class Own, class OwnInput>
TypeDecl ObjectDecl(std::string name) {
  // The method name drops the first seven characters of the output type's name, the length of
  // "kestro.", so "kestro.AssetOutput" would give "ToAssetOutputWithContext". The type's name must
  // therefore keep a prefix of that length.
  return TypeDecl(Kind::kOther, std::move(name))
      .Ops(type_internal::BasicOps<T>())
      .AssetOrArchive()
      .ElementType(&TypeOf<T>)
      .Implements(&InputInterface)
      .Implements(&TypeOf<OwnInput>)
      .Implements(&TypeOf<AssetOrArchiveInput>)
      .Implements(&TypeOf<AssetOrArchive>)
      .AddMethod(Method{"To" + TypeOf<Own>()->name().substr(7) + "WithContext", &TypeOf<Own>,
                        [](const CallContext&, const void* self) {
                          // self arrives untyped, so the cast is valid only for an object of the T
                          // this description belongs to.
                          return Value::Of(fi::Resolved<Own>(*static_cast<const T*>(self)));
                        }})
      .AddMethod(Method{"ToAssetOrArchiveOutputWithContext", &TypeOf<AssetOrArchiveOutput>,
                        [](const CallContext&, const void* self) {
                          return Value::Of(fi::Resolved<AssetOrArchiveOutput>(
                              AssetOrArchive(*static_cast<const T*>(self))));
                        }});
}

}  // namespace

TypeDecl Asset::KestroDescribe() {
  return ObjectDecl<Asset, AssetOutput, AssetInput>("kestro.Asset");
}
const Type* Asset::ElementType() const { return TypeOf<Asset>(); }
AssetOutput Asset::ToAssetOutput() const {
  return ToAssetOutputWithContext(CallContext::Background());
}
// The context is unused because there is nothing to wait for; the overload without one passes the
// background context and gives the same result.
AssetOutput Asset::ToAssetOutputWithContext(const CallContext&) const {
  return fi::Resolved<AssetOutput>(*this);
}
AssetOrArchiveOutput Asset::ToAssetOrArchiveOutput() const {
  return ToAssetOrArchiveOutputWithContext(CallContext::Background());
}
AssetOrArchiveOutput Asset::ToAssetOrArchiveOutputWithContext(const CallContext&) const {
  // AssetOrArchive takes its argument by value, so the output holds a copy and does not depend on
  // this object's lifetime.
  return fi::Resolved<AssetOrArchiveOutput>(AssetOrArchive(*this));
}

TypeDecl Archive::KestroDescribe() {
  return ObjectDecl<Archive, ArchiveOutput, ArchiveInput>("kestro.Archive");
}
const Type* Archive::ElementType() const { return TypeOf<Archive>(); }
ArchiveOutput Archive::ToArchiveOutput() const {
  return ToArchiveOutputWithContext(CallContext::Background());
}
ArchiveOutput Archive::ToArchiveOutputWithContext(const CallContext&) const {
  return fi::Resolved<ArchiveOutput>(*this);
}
AssetOrArchiveOutput Archive::ToAssetOrArchiveOutput() const {
  return ToAssetOrArchiveOutputWithContext(CallContext::Background());
}
AssetOrArchiveOutput Archive::ToAssetOrArchiveOutputWithContext(const CallContext&) const {
  return fi::Resolved<AssetOrArchiveOutput>(AssetOrArchive(*this));
}

// Each of these factories sets a single field and leaves the others at their defaults, so the
// field that is set tells the kinds apart.
Asset NewFileAsset(std::string path) {
  Asset a;
  a.path_ = std::move(path);
  return a;
}
Asset NewStringAsset(std::string text) {
  Asset a;
  a.text_ = std::move(text);
  return a;
}
Asset NewRemoteAsset(std::string uri) {
  Asset a;
  a.uri_ = std::move(uri);
  return a;
}
Asset NewInvalidAsset() {
  Asset a;
  // Only the flag is set; an invalid asset has no path, text or URI.
  a.invalid_ = true;
  return a;
}

Archive NewFileArchive(std::string path) {
  Archive a;
  a.path_ = std::move(path);
  return a;
}
Archive NewRemoteArchive(std::string uri) {
  Archive a;
  a.uri_ = std::move(uri);
  return a;
}
Archive NewAssetArchive(std::map<std::string, AssetOrArchive> assets) {
  // Members are checked before the map is moved, so an archive is not built around an empty
  // holder. An empty map passes, as there is nothing to check.
  for (const auto& [name, member] : assets) {
    util::contract::Assertf(!member.empty(),
                            "expected asset map to contain Assets and/or Archives; %s is %v", name,
                            static_cast<const Type*>(nullptr));
  }
  Archive a;
  // The map was taken by value, so moving it here does not touch a caller's lvalue.
  a.assets_ = std::move(assets);
  return a;
}
Archive NewInvalidArchive() {
  Archive a;
  a.invalid_ = true;
  return a;
}

}  // namespace kestro
