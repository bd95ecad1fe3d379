#include "kestro/unmarshal_output.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/resource/plugin/unmarshal.h"
#include "common/resource/property_map.h"
#include "common/semver/semver.h"
#include "common/tokens/tokens.h"
#include "common/util/contract/contract.h"
#include "kestro/asset.h"
#include "kestro/context.h"
#include "kestro/dependency_resource.h"
#include "kestro/families.h"
#include "kestro/internal/context_state.h"
#include "kestro/module_registry.h"
#include "kestro/resource.h"
#include "kestro/resource_state.h"

namespace kestro {
namespace {

namespace contract = util::contract;
using resource::PropertyMap;
using resource::PropertyValue;

// The deepest nesting the walks follow. The wire decoder refuses anything deeper than this
// before it becomes a property value, and every level of a property value (arrays, objects,
// secrets, outputs, archive members) comes from at least one level on the wire, so decoded
// answers always fit; only values built in the process can reach the limit.
constexpr int kMaxDepth = resource::plugin::kMaxNestingDepth;

Error TooDeep() {
  return Errorf("cannot unmarshal a property value nested more than %d levels deep", kMaxDepth);
}

// ---- Assets and archives ------------------------------------------------------------------------

Asset AssetOf(const resource::Asset& a) {
  if (!a.Path.empty()) return NewFileAsset(a.Path);
  if (a.URI.empty()) return NewStringAsset(a.Text);
  return NewRemoteAsset(a.URI);
}

Result<Archive> ArchiveOf(const resource::Archive& a, int depth) {
  if (depth > kMaxDepth) return TooDeep();
  if (a.Assets) {
    std::map<std::string, AssetOrArchive> members;
    for (const auto& [name, member] : *a.Assets) {
      if (const auto* asset = std::get_if<std::shared_ptr<resource::Asset>>(&member)) {
        if (*asset != nullptr) members.emplace(name, AssetOf(**asset));
      } else if (const auto& archive = std::get<std::shared_ptr<resource::Archive>>(member)) {
        Result<Archive> inner = ArchiveOf(*archive, depth + 1);
        if (!inner.ok()) return inner.error();
        members.emplace(name, *std::move(inner));
      }
    }
    return NewAssetArchive(std::move(members));
  }
  if (!a.Path.empty()) return NewFileArchive(a.Path);
  if (!a.URI.empty()) return NewRemoteArchive(a.URI);
  return NewError("expected asset to be one of File, String, or Remote; got none");
}

// ---- Destinations -------------------------------------------------------------------------------

bool IsSettableHolder(const Type* t) { return t->kind() == Kind::kAny && t->ops().hold != nullptr; }

// Whether a destination of type `dest` can take a value of type `t`: it is that type, or an
// any-holder `t` is assignable to.
bool Accepts(const Type* dest, const Type* t) {
  return t == dest || (IsSettableHolder(dest) && t->AssignableTo(dest));
}

// Stores `v` in `dest`. REQUIRES: Accepts(dest's type, v's type).
void Store(ValueRef dest, Value v) {
  if (v.type() == dest.type()) {
    dest.type()->ops().assign(dest.data(), v.data());
    return;
  }
  contract::Assertf(IsSettableHolder(dest.type()), "%v is not assignable to %v", v.type(),
                    dest.type());
  dest.type()->ops().hold(dest.data(), std::move(v));
}

// The name of a rebuilt resource's class for messages: its description once registration has
// recorded one, else the state it is made of.
std::string ResourceClassName(const Resource& res) {
  const ResourceState& state = res.state();
  {
    std::shared_lock lock(state.m_);
    if (state.type_desc_ != nullptr) return state.type_desc_->name();
  }
  if (dynamic_cast<const ProviderResource*>(&res) != nullptr) return "kestro.ProviderResourceState";
  if (dynamic_cast<const CustomResource*>(&res) != nullptr) return "kestro.CustomResourceState";
  return "kestro.ResourceState";
}

// The integer a number stands for in a destination of `bits` bits: truncated toward zero, or
// nothing when it is NaN or out of range. The double nearest to the largest 64-bit value is that
// value rounded up (2^63, 2^64), so it stands for the largest value: integers that went out as
// numbers come back.
std::optional<int64_t> SignedOf(double d, int bits) {
  if (std::isnan(d)) return std::nullopt;
  const double t = std::trunc(d);
  const double limit = std::ldexp(1.0, bits - 1);  // exact
  if (bits == 64 && t == limit) return std::numeric_limits<int64_t>::max();
  if (t < -limit || t >= limit) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<uint64_t> UnsignedOf(double d, int bits) {
  if (std::isnan(d)) return std::nullopt;
  const double t = std::trunc(d);
  const double limit = std::ldexp(1.0, bits);  // exact
  if (bits == 64 && t == limit) return std::numeric_limits<uint64_t>::max();
  if (t < 0 || t >= limit) return std::nullopt;
  return static_cast<uint64_t>(t);
}

int Bits(Kind kind) {
  switch (kind) {
    case Kind::kInt8:
    case Kind::kUint8:
      return 8;
    case Kind::kInt16:
    case Kind::kUint16:
      return 16;
    case Kind::kInt32:
    case Kind::kUint32:
      return 32;
    default:
      return 64;
  }
}

Error OutOfRange(double d, const Type* dest) {
  return Errorf("cannot unmarshal the number %v into an %v: out of range", d, dest);
}

// ---- The walks ----------------------------------------------------------------------------------

class Unmarshaller {
 public:
  explicit Unmarshaller(Context& ctx) : ctx_(ctx) {}

  Result<UnmarshalledValue> Plain(const PropertyValue& v, int depth);
  Result<bool> Into(const PropertyValue& v, ValueRef dest, int depth);

 private:
  Result<bool> IntoRecord(const PropertyMap& object, ValueRef dest, int depth);
  Result<bool> Invalid(const PropertyValue& v, ValueRef dest, Value invalid, int depth);

  Context& ctx_;
};

Result<UnmarshalledValue> Unmarshaller::Plain(const PropertyValue& v, int depth) {
  if (depth > kMaxDepth) return TooDeep();
  if (v.IsNull() || v.IsComputed()) return UnmarshalledValue{};
  if (v.IsBool()) return UnmarshalledValue{Value::Of(v.BoolValue()), false};
  if (v.IsNumber()) return UnmarshalledValue{Value::Of(v.NumberValue()), false};
  if (v.IsString()) return UnmarshalledValue{Value::Of(v.StringValue()), false};
  if (v.IsOutput()) {
    const resource::Output& o = v.OutputValue();
    if (!o.Known) return UnmarshalledValue{Value(), o.Secret};
    // The output's own flag decides, not its element's.
    Result<UnmarshalledValue> e = Plain(o.Element, depth + 1);
    if (!e.ok()) return e;
    return UnmarshalledValue{std::move(e->value), o.Secret};
  }
  if (v.IsSecret()) {
    Result<UnmarshalledValue> e = Plain(v.SecretValue()->Element, depth + 1);
    if (!e.ok()) return e;
    return UnmarshalledValue{std::move(e->value), true};
  }
  if (v.IsArray()) {
    const PropertyValue::Array& array = v.ArrayValue();
    std::vector<Any> out;
    out.reserve(array.size());
    bool secret = false;
    for (const PropertyValue& element : array) {
      Result<UnmarshalledValue> e = Plain(element, depth + 1);
      if (!e.ok()) return e;
      secret = secret || e->secret;
      out.emplace_back(std::move(e->value));
    }
    return UnmarshalledValue{Value::Of(std::move(out)), secret};
  }
  if (v.IsObject()) {
    const PropertyMap& object = v.ObjectValue();
    std::map<std::string, Any> out;
    bool secret = false;
    // In key order, so that the error of a malformed member does not depend on hashing.
    for (const std::string& key : object.StableKeys()) {
      Result<UnmarshalledValue> e = Plain(object.at(key), depth + 1);
      if (!e.ok()) return e;
      secret = secret || e->secret;
      out.emplace(key, Any(std::move(e->value)));
    }
    return UnmarshalledValue{Value::Of(std::move(out)), secret};
  }
  if (v.IsAsset()) return UnmarshalledValue{Value::Of(AssetOf(*v.AssetValue())), false};
  if (v.IsArchive()) {
    Result<Archive> archive = ArchiveOf(*v.ArchiveValue(), depth);
    if (!archive.ok()) return archive.error();
    return UnmarshalledValue{Value::Of(*std::move(archive)), false};
  }
  // A resource reference: the twelfth kind.
  Result<std::shared_ptr<Resource>> res =
      unmarshalResourceReference(ctx_, v.ResourceReferenceValue());
  if (!res.ok()) return res.error();
  return UnmarshalledValue{Value::Of(*std::move(res)), false};
}

Result<bool> Unmarshaller::Into(const PropertyValue& v, ValueRef dest, int depth) {
  if (depth > kMaxDepth) return TooDeep();
  // Unknowns leave the zero value in place.
  if (v.IsNull() || v.IsComputed() || (v.IsOutput() && !v.OutputValue().Known)) return false;

  // An optional destination gets a value before anything can fail.
  while (dest.type()->kind() == Kind::kOptional) {
    void* inner = dest.type()->ops().emplace(dest.data());
    dest = ValueRef(dest.type()->elem(), inner);
  }
  const Type* D = dest.type();

  // By the value's kind first.
  if (v.IsAsset()) {
    if (!Accepts(D, TypeOf<Asset>())) return Errorf("expected a %s, got an asset", D->name());
    Store(dest, Value::Of(AssetOf(*v.AssetValue())));
    return false;
  }
  if (v.IsArchive()) {
    if (!Accepts(D, TypeOf<Archive>())) {
      return Errorf("expected a %s, got an archive", D->name());
    }
    Result<Archive> archive = ArchiveOf(*v.ArchiveValue(), depth);
    if (!archive.ok()) return archive.error();
    Store(dest, Value::Of(*std::move(archive)));
    return false;
  }
  if (v.IsSecret()) {
    Result<bool> e = Into(v.SecretValue()->Element, dest, depth + 1);
    if (!e.ok()) return e;
    return true;
  }
  if (v.IsResourceReference()) {
    Result<std::shared_ptr<Resource>> res =
        unmarshalResourceReference(ctx_, v.ResourceReferenceValue());
    if (!res.ok()) return res.error();
    // A handle of the resource's class (or of a base of it) takes the resource itself; an
    // any-holder takes it as a `Resource`.
    if (D->ops().set_resource != nullptr) {
      if (!D->ops().set_resource(dest.data(), *res)) {
        return Errorf("expected a %s, got a resource of type %s", D->name(),
                      ResourceClassName(**res));
      }
      return false;
    }
    if (!Accepts(D, TypeOf<std::shared_ptr<Resource>>())) {
      return Errorf("expected a %s, got a resource of type %s", D->name(),
                    ResourceClassName(**res));
    }
    Store(dest, Value::Of(*std::move(res)));
    return false;
  }
  if (v.IsOutput()) {
    const resource::Output& o = v.OutputValue();
    Result<bool> e = Into(o.Element, dest, depth + 1);
    if (!e.ok()) return e;
    return o.Secret;
  }

  // Then by the destination's kind.
  const TypeOps& ops = D->ops();
  switch (D->kind()) {
    case Kind::kBool:
      if (!v.IsBool()) return Errorf("expected a %v, got a %s", D, v.TypeString());
      ops.set_bool(dest.data(), v.BoolValue());
      return false;
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: {
      if (!v.IsNumber()) return Errorf("expected an %v, got a %s", D, v.TypeString());
      std::optional<int64_t> n = SignedOf(v.NumberValue(), Bits(D->kind()));
      if (!n) return OutOfRange(v.NumberValue(), D);
      ops.set_int(dest.data(), *n);
      return false;
    }
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: {
      if (!v.IsNumber()) return Errorf("expected an %v, got a %s", D, v.TypeString());
      std::optional<uint64_t> n = UnsignedOf(v.NumberValue(), Bits(D->kind()));
      if (!n) return OutOfRange(v.NumberValue(), D);
      ops.set_uint(dest.data(), *n);
      return false;
    }
    case Kind::kFloat32:
    case Kind::kFloat64: {
      if (!v.IsNumber()) return Errorf("expected an %v, got a %s", D, v.TypeString());
      const double d = v.NumberValue();
      // A finite double beyond float's range has no float value (converting it is undefined).
      if (D->kind() == Kind::kFloat32 && std::isfinite(d) && std::fabs(d) > FLT_MAX) {
        return OutOfRange(d, D);
      }
      ops.set_float(dest.data(), d);
      return false;
    }
    case Kind::kString:
      if (!v.IsString()) return Errorf("expected a %v, got a %s", D, v.TypeString());
      ops.set_string(dest.data(), v.StringValue());
      return false;
    case Kind::kList: {
      if (!v.IsArray()) return Errorf("expected a %v, got a %s", D, v.TypeString());
      const PropertyValue::Array& array = v.ArrayValue();
      // A new list: no element of what the destination held survives.
      ops.resize(dest.data(), 0);
      ops.resize(dest.data(), array.size());
      const Type* elem = D->elem();
      bool secret = false;
      for (size_t i = 0; i < array.size(); ++i) {
        Result<bool> e = Into(array[i], ValueRef(elem, ops.at(dest.data(), i)), depth + 1);
        if (!e.ok()) return e;
        secret = secret || *e;
      }
      return secret;
    }
    case Kind::kMap: {
      if (!v.IsObject()) return Errorf("expected a %v, got a %s", D, v.TypeString());
      const PropertyMap& object = v.ObjectValue();
      ops.clear(dest.data());
      const Type* elem = D->elem();
      bool secret = false;
      for (const std::string& key : object.StableKeys()) {
        // Keys the engine keeps for itself are not the program's.
        if (resource::IsInternalPropertyKey(key)) continue;
        Result<bool> e =
            Into(object.at(key), ValueRef(elem, ops.insert(dest.data(), key)), depth + 1);
        if (!e.ok()) return e;
        secret = secret || *e;
      }
      return secret;
    }
    case Kind::kRecord:
      if (!v.IsObject()) return Errorf("expected a %v, got a %s", D, v.TypeString());
      return IntoRecord(v.ObjectValue(), dest, depth);
    case Kind::kAny: {
      if (D != AnyType()) return Errorf("cannot unmarshal into non-empty interface type %v", D);
      Result<UnmarshalledValue> plain = Plain(v, depth);
      if (!plain.ok()) return plain.error();
      ops.hold(dest.data(), std::move(plain->value));
      return plain->secret;
    }
    default:
      // What marshalling such a value again must refuse.
      if (D == TypeOf<Asset>()) return Invalid(v, dest, Value::Of(NewInvalidAsset()), depth);
      if (D == TypeOf<Archive>()) return Invalid(v, dest, Value::Of(NewInvalidArchive()), depth);
      return Errorf("cannot unmarshal into type %v", D);
  }
}

Result<bool> Unmarshaller::IntoRecord(const PropertyMap& object, ValueRef dest, int depth) {
  bool secret = false;
  const auto fields = dest.type()->fields();
  for (const Field& f : fields) {
    ValueRef slot(f.type_desc(), f.access(dest.data()));
    if (f.embedded) {
      // A base record's fields count as this record's.
      if (slot.type()->kind() != Kind::kRecord) continue;
      Result<bool> e = IntoRecord(object, slot, depth + 1);
      if (!e.ok()) return e;
      secret = secret || *e;
      continue;
    }
    if (!f.has_tag || f.tag.empty()) continue;
    const auto it = object.find(f.tag);
    if (it == object.end()) continue;
    Result<bool> e = Into(it->second, slot, depth + 1);
    if (!e.ok()) return e;
    secret = secret || *e;
  }
  return secret;
}

Result<bool> Unmarshaller::Invalid(const PropertyValue& v, ValueRef dest, Value invalid,
                                   int depth) {
  // The value itself is dropped, but its secrecy is reported and its errors count.
  Result<UnmarshalledValue> plain = Plain(v, depth);
  if (!plain.ok()) return plain.error();
  Store(dest, std::move(invalid));
  return plain->secret;
}

// The ID of a reference for a dependency resource: its text, empty when unknown or absent.
ID IDOf(const resource::ResourceReference& ref) { return ID(ref.IDString().first); }

size_t Colons(std::string_view token) { return std::count(token.begin(), token.end(), ':'); }

}  // namespace

Result<std::shared_ptr<Resource>> unmarshalResourceReference(
    Context& ctx, const resource::ResourceReference& ref) {
  semver::Version version = nullVersion;
  if (!ref.PackageVersion.empty()) {
    Result<semver::Version> parsed = semver::ParseTolerant(ref.PackageVersion);
    if (!parsed.ok()) return Errorf("failed to parse provider version: %s", ref.PackageVersion);
    version = *std::move(parsed);
  }

  // The URN comes from outside: its accessors assume a valid one.
  if (!ref.URN.IsValid()) {
    return Errorf("cannot rebuild a resource from the malformed URN %q", ref.URN.String());
  }
  const std::string name(ref.URN.Name());
  const tokens::Type type = ref.URN.Type();
  const URN urn(ref.URN.String());
  // Tokens with fewer than two ":" have no module (and their accessors would assert).
  const bool has_module = Colons(type) > 1;

  if (has_module && type.Module().String() == tokens::kProvidersModule) {
    const std::string pkg = type.Name().String();
    if (std::optional<std::shared_ptr<const ResourcePackage>> p =
            resourcePackages().Load(pkg, version)) {
      ConstructedProvider made = (*p)->ConstructProvider(ctx, name, type.String(), urn.String());
      if (made.err) return made.err;
      if (made.resource == nullptr) {
        return Errorf("the package %s rebuilt no provider for %s", pkg, urn.String());
      }
      return std::shared_ptr<Resource>(std::move(made.resource));
    }
    return std::shared_ptr<Resource>(
        newDependencyProviderResource(internal::stateOf(ctx).join(), urn, IDOf(ref)));
  }

  if (has_module) {
    const std::string key = type.Module().String();
    if (std::optional<std::shared_ptr<const ResourceModule>> m =
            resourceModules().Load(key, version)) {
      ConstructedResource made = (*m)->Construct(ctx, name, type.String(), urn.String());
      if (made.err) return made.err;
      if (made.resource == nullptr) {
        return Errorf("the module %s rebuilt no resource for %s", key, urn.String());
      }
      return std::move(made.resource);
    }
  }

  if (ref.IDString().second) {
    return std::shared_ptr<Resource>(
        newDependencyCustomResource(internal::stateOf(ctx).join(), urn, IDOf(ref)));
  }
  return std::shared_ptr<Resource>(newDependencyResource(internal::stateOf(ctx).join(), urn));
}

Result<UnmarshalledValue> unmarshalPropertyValue(Context& ctx, const resource::PropertyValue& v) {
  return Unmarshaller(ctx).Plain(v, 0);
}

Result<bool> unmarshalOutput(Context& ctx, const resource::PropertyValue& v, ValueRef dest) {
  contract::Requiref(dest.valid(), "dest", "value must be settable");
  return Unmarshaller(ctx).Into(v, dest, 0);
}

}  // namespace kestro
