#include "kestro/marshal_inputs.h"

#include <optional>
#include <string>
#include <utility>

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/util/contract/contract.h"
#include "kestro/asset.h"
#include "kestro/convert.h"
#include "kestro/internal/await_name.h"
#include "kestro/internal/inputs.h"
#include "kestro/resource.h"

namespace kestro {
namespace {

namespace contract = util::contract;
using resource::PropertyValue;

MarshalledInput Failed(Error err) { return MarshalledInput{PropertyValue(), {}, std::move(err)}; }

bool IsHolder(const Type* t) { return t->kind() == Kind::kAny && t->ops().held != nullptr; }

// The record of a typed asset, for the property model.
std::shared_ptr<resource::Asset> AssetRecord(const Asset& a) {
  auto r = std::make_shared<resource::Asset>();
  r->Path = a.Path();
  r->Text = a.Text();
  r->URI = a.URI();
  return r;
}

internal::Task<MarshalledInput> MarshalArchive(const Archive& archive) {
  if (archive.invalid()) co_return Failed(NewError("invalid archive"));
  auto record = std::make_shared<resource::Archive>();
  record->Path = archive.Path();
  record->URI = archive.URI();
  if (const auto* members = archive.Assets()) {
    resource::ArchiveMembers out;
    for (const auto& [name, member] : *members) {
      if (member.empty()) continue;
      MarshalledInput m = co_await marshalInputImpl(member.value(), AnyType(), true, false);
      if (m.err) co_return m;
      if (m.value.IsAsset()) {
        out.emplace(name, m.value.AssetValue());
      } else if (m.value.IsArchive()) {
        out.emplace(name, m.value.ArchiveValue());
      }
    }
    record->Assets = std::move(out);
  }
  co_return MarshalledInput{PropertyValue(std::move(record)), {}, Error()};
}

internal::Task<MarshalledInput> MarshalResource(std::shared_ptr<Resource> res) {
  const CallContext ctx = CallContext::Background();
  internal::AwaitedName urn = co_await internal::awaitName(res->URN(), ctx);
  if (urn.err) co_return Failed(std::move(urn.err));
  contract::Assertf(urn.known, "URN must be known");
  contract::Assertf(!urn.secret, "URN must not be secret");
  Dependencies deps{res};
  if (auto* custom = dynamic_cast<CustomResource*>(res.get())) {
    internal::AwaitedName id = co_await internal::awaitName(custom->ID(), ctx);
    if (id.err) co_return Failed(std::move(id.err));
    contract::Assertf(!id.secret, "CustomResource must not have a secret ID");
    co_return MarshalledInput{
        resource::MakeCustomResourceReference(resource::URN(urn.text), id.text, ""),
        std::move(deps), Error()};
  }
  co_return MarshalledInput{resource::MakeComponentResourceReference(resource::URN(urn.text), ""),
                            std::move(deps), Error()};
}

void Append(Dependencies& to, const Dependencies& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The element types of D for a list or map value: D's own, or D itself when D is not a container
// (an any destination resolved to the value's type has the value's element).
const Type* ElementDestination(const Type* dest, const Type* value_type) {
  if (dest->kind() == value_type->kind() && dest->elem() != nullptr) return dest->elem();
  return value_type->elem();
}

}  // namespace

internal::Task<MarshalledInput> marshalInput(Value v, const Type* dest, bool await) {
  // Not a coroutine itself: the caller awaits the walk's own task, one frame fewer.
  return marshalInputImpl(std::move(v), dest, await, false);
}

internal::Task<MarshalledInput> marshalInputImpl(Value v, const Type* dest, bool await,
                                                 bool skip_input_check) {
  const Type* D = dest;
  for (;;) {
    // 1. The input check.
    const Type* VT = nullptr;
    if (!skip_input_check && !v.empty() && v.type()->Implements(InputInterface())) {
      // An interface handle stands for what it holds.
      while (!v.empty() && IsHolder(v.type()) && v.type()->Implements(InputInterface())) {
        const Value* held = v.type()->ops().held(v.data());
        if (held == nullptr) co_return MarshalledInput{};
        v = *held;
      }
      VT = v.type()->ElementType();
      if (VT == nullptr) VT = v.type();
      if (VT != D && D->kind() == Kind::kOptional && D->elem() == VT) D = D->elem();
      if (VT != D && D != AnyType()) {
        if (std::optional<Value> out =
                internal::callToOutputMethod(CallContext::Background(), v, D)) {
          v = std::move(*out);
          VT = D;
        } else if (!VT->AssignableTo(D)) {
          co_return Failed(Errorf(
              "cannot marshal an input of type %T with element type %v as a value of type %v", v,
              VT, D));
        }
      }
      if (v.type()->ops().output_state != nullptr) {
        if (!await) {
          co_return Failed(
              Errorf("cannot marshal Output value of type %T; please use Apply to access the "
                     "Output's value",
                     v));
        }
        Awaited a =
            co_await AwaitChain(v.type()->ops().output_state(v.data()), CallContext::Background());
        if (a.err) co_return Failed(std::move(a.err));
        PropertyValue element;
        if (a.known) {
          MarshalledInput e = co_await marshalInputImpl(a.value, D, await, true);
          if (e.err) co_return e;
          if (!a.secret && a.deps.empty())
            co_return MarshalledInput{std::move(e.value), {}, Error()};
          element = std::move(e.value);
        }
        std::vector<resource::URN> deps;
        if (!a.deps.empty()) {
          Result<urnSet> urns = co_await expandDependencies(CallContext::Background(), a.deps);
          if (!urns.ok()) co_return Failed(urns.error());
          for (std::string& u : urns.value().takeSorted()) deps.emplace_back(std::move(u));
        }
        co_return MarshalledInput{resource::NewOutputProperty(resource::Output{
                                      std::move(element), a.known, a.secret, std::move(deps)}),
                                  std::move(a.deps), Error()};
      }
    } else if (!v.empty()) {
      VT = v.type();
    }

    // 2. Nothing.
    if (v.empty()) co_return MarshalledInput{};

    // 3. Assets, archives and resources.
    if (const Archive* archive = v.As<Archive>()) co_return co_await MarshalArchive(*archive);
    if (const Asset* asset = v.As<Asset>()) {
      if (asset->invalid()) co_return Failed(NewError("invalid asset"));
      co_return MarshalledInput{PropertyValue(AssetRecord(*asset)), {}, Error()};
    }
    if (v.type()->ops().get_resource != nullptr) {
      std::shared_ptr<Resource> res = v.type()->ops().get_resource(v.data());
      if (res == nullptr) co_return MarshalledInput{};
      co_return co_await MarshalResource(std::move(res));
    }

    // 4. An any destination takes the value's own type.
    if (D->kind() == Kind::kAny) {
      if (VT->kind() == Kind::kAny) VT = v.type();
      D = VT;
    }

    const Type* t = v.type();
    const Kind kind = t->kind();
    // 5. The value must fit the destination.
    if (kind != Kind::kList && kind != Kind::kArray && kind != Kind::kMap) {
      contract::Assertf(VT->AssignableTo(D) || VT->ConvertibleTo(D), "%v: cannot assign %v to %v",
                        v, VT, D);
    }

    // 6. By the value's kind.
    const TypeOps& ops = t->ops();
    switch (kind) {
      case Kind::kBool:
        co_return MarshalledInput{resource::NewBoolProperty(ops.get_bool(v.data())), {}, Error()};
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64:
        co_return MarshalledInput{
            resource::NewNumberProperty(static_cast<double>(ops.get_int(v.data()))), {}, Error()};
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64:
        co_return MarshalledInput{
            resource::NewNumberProperty(static_cast<double>(ops.get_uint(v.data()))), {}, Error()};
      case Kind::kFloat32:
      case Kind::kFloat64:
        co_return MarshalledInput{
            resource::NewNumberProperty(ops.get_float(v.data())), {}, Error()};
      case Kind::kString:
        co_return MarshalledInput{
            resource::NewStringProperty(std::string(ops.get_string(v.data()))), {}, Error()};
      case Kind::kOptional:
      case Kind::kAny: {
        Value inner;
        if (kind == Kind::kOptional) {
          if (!ops.has(v.data())) co_return MarshalledInput{};
          inner = Value::Borrowed(t->elem(), ops.get(const_cast<void*>(v.data())));
        } else {
          const Value* held = ops.held != nullptr ? ops.held(v.data()) : nullptr;
          if (held == nullptr) co_return MarshalledInput{};
          inner = *held;
        }
        if (D->kind() == Kind::kOptional) D = D->elem();
        v = std::move(inner);
        skip_input_check = false;
        continue;
      }
      case Kind::kArray:
      case Kind::kList: {
        const Type* elem_dest = ElementDestination(D, t);
        const size_t n = ops.size(v.data());
        PropertyValue::Array out;
        out.reserve(n);
        Dependencies deps;
        for (size_t i = 0; i < n; ++i) {
          MarshalledInput e = co_await marshalInputImpl(
              Value::Borrowed(t->elem(), ops.at(const_cast<void*>(v.data()), i)), elem_dest, await,
              false);
          if (e.err) co_return e;
          Append(deps, e.deps);
          if (!e.value.IsNull()) out.push_back(std::move(e.value));
        }
        co_return MarshalledInput{resource::NewArrayProperty(std::move(out)), std::move(deps),
                                  Error()};
      }
      case Kind::kMap: {
        const Type* elem_dest = ElementDestination(D, t);
        std::vector<std::pair<std::string, const void*>> entries;
        ops.for_each(v.data(),
                     [&](const std::string& k, const void* e) { entries.emplace_back(k, e); });
        resource::PropertyMap out;
        Dependencies deps;
        for (const auto& [key, element] : entries) {
          MarshalledInput e = co_await marshalInputImpl(Value::Borrowed(t->elem(), element),
                                                        elem_dest, await, false);
          if (e.err) co_return e;
          Append(deps, e.deps);
          if (!e.value.IsNull()) out.emplace(key, std::move(e.value));
        }
        co_return MarshalledInput{PropertyValue(std::move(out)), std::move(deps), Error()};
      }
      case Kind::kRecord: {
        auto mapping = internal::mapStructTypes(t, D);
        const auto fields = t->fields();
        resource::PropertyMap out;
        Dependencies deps;
        for (size_t i = 0; i < fields.size(); ++i) {
          const Field* to = mapping(i, nullptr).field;
          if (to == nullptr || !to->has_tag || to->tag.empty()) continue;
          MarshalledInput e = co_await marshalInputImpl(
              Value::Borrowed(fields[i].type_desc(), fields[i].access(const_cast<void*>(v.data()))),
              to->type_desc(), await, false);
          if (e.err) co_return e;
          Append(deps, e.deps);
          if (!e.value.IsNull()) out.emplace(to->tag, std::move(e.value));
        }
        co_return MarshalledInput{PropertyValue(std::move(out)), std::move(deps), Error()};
      }
      default:
        co_return Failed(Errorf("unrecognized input property type: %v (%T)", v, v));
    }
  }
}

internal::Task<MarshalledInputs> marshalInputs(Value props) {
  MarshalledInputs result;
  // An input handle or an optional stands for what it holds.
  while (!props.empty()) {
    const Type* t = props.type();
    if (IsHolder(t)) {
      const Value* held = t->ops().held(props.data());
      props = held != nullptr ? *held : Value();
    } else if (t->kind() == Kind::kOptional) {
      props = t->ops().has(props.data())
                  ? Value::Borrowed(t->elem(), t->ops().get(const_cast<void*>(props.data())))
                  : Value();
    } else {
      break;
    }
  }
  if (props.empty()) co_return result;

  const Type* PT = props.type();
  const Type* RT = PT->ElementType() != nullptr ? PT->ElementType() : PT;
  if (RT->kind() == Kind::kOptional) RT = RT->elem();

  // The properties in the order they are marshalled: gathered first, so that each one is awaited
  // by this task directly rather than through a task of its own.
  struct property {
    std::string name;
    Value value;
    const Type* dest;
  };
  std::vector<property> properties;
  if (PT->kind() == Kind::kMap) {
    contract::Assertf(RT->kind() == Kind::kMap, "expected map with string keys, got %v (%v)", RT,
                      KindName(RT->kind()));
    PT->ops().for_each(props.data(), [&](const std::string& k, const void* e) {
      properties.push_back(property{k, Value::Borrowed(PT->elem(), e), RT->elem()});
    });
  } else if (PT->kind() == Kind::kRecord) {
    contract::Assertf(RT->kind() == Kind::kRecord, "expected struct, got %v (%v)", RT,
                      KindName(RT->kind()));
    auto mapping = internal::mapStructTypes(PT, RT);
    const auto fields = PT->fields();
    properties.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field* to = mapping(i, nullptr).field;
      if (to == nullptr || !to->has_tag || to->tag.empty()) continue;
      properties.push_back(property{
          to->tag,
          Value::Borrowed(fields[i].type_desc(), fields[i].access(const_cast<void*>(props.data()))),
          to->type_desc()});
    }
  } else {
    co_return MarshalledInputs{
        {},
        {},
        {},
        Errorf("cannot marshal Input that is not a struct or map, saw type %s", PT->name())};
  }

  urnSet all;
  for (property& p : properties) {
    MarshalledInput m = co_await marshalInputImpl(std::move(p.value), p.dest, true, false);
    if (m.err) {
      co_return MarshalledInputs{
          {}, {}, {}, Errorf("awaiting input property %q: %w", p.name, m.err)};
    }
    urnSet urns;
    if (!m.deps.empty()) {
      Result<urnSet> expanded = co_await expandDependencies(CallContext::Background(), m.deps);
      if (!expanded.ok()) co_return MarshalledInputs{{}, {}, {}, expanded.error()};
      urns = std::move(expanded).value();
    }
    all.union_(urns);
    if (m.value.IsNull() && urns.empty()) continue;
    result.props[p.name] = std::move(m.value);
    result.propertyDeps[std::move(p.name)] = urns.sortedValues();
  }
  result.allDeps = all.values();
  co_return result;
}

internal::Task<Result<urnSet>> expandDependencies(CallContext ctx, Dependencies resources) {
  urnSet set;
  for (const std::shared_ptr<Resource>& res : resources) {
    if (dynamic_cast<CustomResource*>(res.get()) != nullptr) {
      // What addDependency does for a custom resource, without a task of its own.
      internal::AwaitedName urn = co_await internal::awaitName(res->URN(), ctx);
      if (urn.err) co_return urn.err;
      set.add(URN(std::move(urn.text)));
      continue;
    }
    if (Error err = co_await addDependency(ctx, set, res, nullptr)) co_return err;
  }
  co_return set;
}

internal::Task<Error> addDependency(CallContext ctx, urnSet& set, std::shared_ptr<Resource> res,
                                    const Resource* from) {
  if (dynamic_cast<CustomResource*>(res.get()) == nullptr) {
    if (res.get() == from) co_return Error();
    for (const std::shared_ptr<Resource>& child : res->getChildren()) {
      if (Error err = co_await addDependency(ctx, set, child, from)) co_return err;
    }
    if (!res->keepDependency()) co_return Error();
  }
  internal::AwaitedName urn = co_await internal::awaitName(res->URN(), ctx);
  if (urn.err) co_return urn.err;
  set.add(URN(urn.text));
  co_return Error();
}

}  // namespace kestro
