#include "kestro/marshal_inputs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "common/resource/archive.h"
#include "common/resource/asset.h"
#include "common/util/contract/contract.h"
#include "kestro/asset.h"
#include "kestro/convert.h"
#include "kestro/internal/await_inputs.h"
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

namespace {

Error InputPropertiesOf(Value props, std::vector<internal::InputProperty>& out) {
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
  if (props.empty()) return Error();

  const Type* PT = props.type();
  const Type* RT = PT->ElementType() != nullptr ? PT->ElementType() : PT;
  if (RT->kind() == Kind::kOptional) RT = RT->elem();
  if (PT->kind() == Kind::kMap) {
    contract::Assertf(RT->kind() == Kind::kMap, "expected map with string keys, got %v (%v)", RT,
                      KindName(RT->kind()));
    // A borrowed map entry stays valid while the caller holds `props`' value.
    PT->ops().for_each(props.data(), [&](const std::string& k, const void* e) {
      out.push_back(internal::InputProperty{k, Value::Borrowed(PT->elem(), e), RT->elem()});
    });
  } else if (PT->kind() == Kind::kRecord) {
    contract::Assertf(RT->kind() == Kind::kRecord, "expected struct, got %v (%v)", RT,
                      KindName(RT->kind()));
    auto mapping = internal::mapStructTypes(PT, RT);
    const auto fields = PT->fields();
    out.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field* to = mapping(i, nullptr).field;
      if (to == nullptr || !to->has_tag || to->tag.empty()) continue;
      out.push_back(internal::InputProperty{
          to->tag,
          Value::Borrowed(fields[i].type_desc(), fields[i].access(const_cast<void*>(props.data()))),
          to->type_desc()});
    }
  } else {
    return Errorf("cannot marshal Input that is not a struct or map, saw type %s", PT->name());
  }
  return Error();
}

}  // namespace

Error internal::inputProperties(Value props, std::vector<InputProperty>& out) {
  return InputPropertiesOf(std::move(props), out);
}

internal::Task<MarshalledInputs> marshalInputs(Value props) {
  MarshalledInputs result;
  // The properties in the order they are marshalled: gathered first, so that each one is awaited
  // by this task directly rather than through a task of its own.
  std::vector<internal::InputProperty> properties;
  if (Error err = internal::inputProperties(props, properties)) {
    co_return MarshalledInputs{{}, {}, {}, std::move(err)};
  }

  urnSet all;
  for (internal::InputProperty& p : properties) {
    // Most inputs have settled by now: read them in place, and walk on a task only what waits.
    MarshalledInput m;
    if (!internal::marshalSettledInput(p.value, p.dest, false, true, m)) {
      m = co_await marshalInputImpl(std::move(p.value), p.dest, true, false);
    }
    if (m.err) {
      co_return MarshalledInputs{
          {}, {}, {}, Errorf("awaiting input property %q: %w", p.name, m.err)};
    }
    urnSet urns;
    if (!m.deps.empty()) {
      std::vector<internal::SettledURN> settled;
      Error failed;
      if (internal::expandSettledDependencies(m.deps, settled, failed)) {
        if (failed) co_return MarshalledInputs{{}, {}, {}, std::move(failed)};
        for (const internal::SettledURN& u : settled) urns.add(URN(std::string(u.text)));
      } else {
        Result<urnSet> expanded = co_await expandDependencies(CallContext::Background(), m.deps);
        if (!expanded.ok()) co_return MarshalledInputs{{}, {}, {}, expanded.error()};
        urns = std::move(expanded).value();
      }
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

namespace {

// What the walks below give up on: the state to wait for before trying again, when a pending
// state is the reason (null otherwise).
using PendingState = std::shared_ptr<OutputState>;

bool MarshalSettledWalk(const Value& input, const Type* dest, bool skip_input_check,
                        bool output_records, MarshalledInput& out, PendingState& pending);

// Gives up on what `name` waits for.
bool GiveUpOn(internal::SettledName& name, PendingState& pending) {
  pending = std::move(name.pending);
  return false;
}

// The URN text a settled custom resource or kept component adds (addDependency's last step);
// false while it is pending.
bool AddSettledURN(const Resource& res, std::vector<internal::SettledURN>& urns, Error& err,
                   PendingState& pending) {
  const URNOutput output = res.URN();
  internal::SettledName urn;
  if (!internal::peekSettledName(output, urn)) return GiveUpOn(urn, pending);
  if (urn.err) {
    err = *urn.err;
    return true;
  }
  urns.push_back(internal::SettledURN{urn.text, output.getState()});
  return true;
}

// addDependency without a task, for resources whose URNs have settled.
bool AddSettledDependency(const std::shared_ptr<Resource>& res, const Resource* from,
                          std::vector<internal::SettledURN>& urns, Error& err,
                          PendingState& pending) {
  if (dynamic_cast<CustomResource*>(res.get()) == nullptr) {
    if (res.get() == from) return true;
    for (const std::shared_ptr<Resource>& child : res->getChildren()) {
      if (!AddSettledDependency(child, from, urns, err, pending)) return false;
      if (err) return true;
    }
    if (!res->keepDependency()) return true;
  }
  return AddSettledURN(*res, urns, err, pending);
}

// MarshalResource without a task.
bool MarshalSettledResource(const std::shared_ptr<Resource>& res, MarshalledInput& out,
                            PendingState& pending) {
  const URNOutput urn_output = res->URN();
  internal::SettledName urn;
  if (!internal::peekSettledName(urn_output, urn)) return GiveUpOn(urn, pending);
  auto* custom = dynamic_cast<CustomResource*>(res.get());
  IDOutput id_output;
  internal::SettledName id;
  if (custom != nullptr && !urn.err) {
    id_output = custom->ID();
    if (!internal::peekSettledName(id_output, id)) return GiveUpOn(id, pending);
  }
  if (urn.err) {
    out = Failed(*urn.err);
    return true;
  }
  contract::Assertf(urn.known, "URN must be known");
  contract::Assertf(!urn.secret, "URN must not be secret");
  if (custom != nullptr) {
    if (id.err) {
      out = Failed(*id.err);
      return true;
    }
    contract::Assertf(!id.secret, "CustomResource must not have a secret ID");
    out = MarshalledInput{
        resource::MakeCustomResourceReference(resource::URN(std::string(urn.text)), id.text, ""),
        Dependencies{res}, Error()};
    return true;
  }
  out = MarshalledInput{
      resource::MakeComponentResourceReference(resource::URN(std::string(urn.text)), ""),
      Dependencies{res}, Error()};
  return true;
}

// MarshalArchive without a task.
bool MarshalSettledArchive(const Archive& archive, MarshalledInput& out, PendingState& pending) {
  if (archive.invalid()) {
    out = Failed(NewError("invalid archive"));
    return true;
  }
  auto record = std::make_shared<resource::Archive>();
  record->Path = archive.Path();
  record->URI = archive.URI();
  if (const auto* members = archive.Assets()) {
    resource::ArchiveMembers assets;
    for (const auto& [name, member] : *members) {
      if (member.empty()) continue;
      MarshalledInput m;
      // A member keeps its output record, as the walk on a task gives it.
      if (!MarshalSettledWalk(member.value(), AnyType(), false, true, m, pending)) return false;
      if (m.err) {
        out = std::move(m);
        return true;
      }
      if (m.value.IsAsset()) {
        assets.emplace(name, m.value.AssetValue());
      } else if (m.value.IsArchive()) {
        assets.emplace(name, m.value.ArchiveValue());
      }
    }
    record->Assets = std::move(assets);
  }
  out = MarshalledInput{PropertyValue(std::move(record)), {}, Error()};
  return true;
}

bool ExpandSettledWalk(const Dependencies& resources, std::vector<internal::SettledURN>& urns,
                       Error& err, PendingState& pending) {
  const size_t before = urns.size();
  for (const std::shared_ptr<Resource>& res : resources) {
    const bool done = dynamic_cast<CustomResource*>(res.get()) != nullptr
                          ? AddSettledURN(*res, urns, err, pending)
                          : AddSettledDependency(res, nullptr, urns, err, pending);
    if (!done) {
      urns.resize(before);
      return false;
    }
    if (err) return true;
  }
  return true;
}

// Mirrors marshalInputImpl step by step (with `await` on); the steps that wait there give up
// here instead.
bool MarshalSettledWalk(const Value& input, const Type* dest, bool skip_input_check,
                        bool output_records, MarshalledInput& out, PendingState& pending) {
  Value v = input;
  const Type* D = dest;
  for (;;) {
    // 1. The input check.
    const Type* VT = nullptr;
    if (!skip_input_check && !v.empty() && v.type()->Implements(InputInterface())) {
      while (!v.empty() && IsHolder(v.type()) && v.type()->Implements(InputInterface())) {
        const Value* held = v.type()->ops().held(v.data());
        if (held == nullptr) {
          out = MarshalledInput{};
          return true;
        }
        v = *held;
      }
      VT = v.type()->ElementType();
      if (VT == nullptr) VT = v.type();
      if (VT != D && D->kind() == Kind::kOptional && D->elem() == VT) D = D->elem();
      if (VT != D && D != AnyType()) {
        if (internal::hasToOutputMethod(v, D)) return false;
        if (!VT->AssignableTo(D)) {
          out = Failed(Errorf(
              "cannot marshal an input of type %T with element type %v as a value of type %v", v,
              VT, D));
          return true;
        }
      }
      if (v.type()->ops().output_state != nullptr) {
        internal::SettledChain a;
        if (!internal::peekSettledChain(v.type()->ops().output_state(v.data()), a)) {
          pending = std::move(a.pending);
          return false;
        }
        if (a.err) {
          out = Failed(*a.err);
          return true;
        }
        PropertyValue element;
        if (a.known) {
          MarshalledInput e;
          if (!MarshalSettledWalk(*a.value, D, true, output_records, e, pending)) return false;
          if (e.err) {
            out = std::move(e);
            return true;
          }
          if (!a.secret && (a.deps->empty() || (!output_records && !e.value.IsNull()))) {
            out = MarshalledInput{std::move(e.value), *a.deps, Error()};
            return true;
          }
          element = std::move(e.value);
        }
        std::vector<resource::URN> deps;
        if (!a.deps->empty()) {
          std::vector<internal::SettledURN> urns;
          Error failed;
          if (!ExpandSettledWalk(*a.deps, urns, failed, pending)) return false;
          if (failed) {
            out = Failed(std::move(failed));
            return true;
          }
          std::vector<std::string_view> texts;
          texts.reserve(urns.size());
          for (const internal::SettledURN& u : urns) texts.push_back(u.text);
          std::sort(texts.begin(), texts.end());
          texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
          deps.reserve(texts.size());
          for (std::string_view u : texts) deps.emplace_back(std::string(u));
        }
        out = MarshalledInput{resource::NewOutputProperty(resource::Output{
                                  std::move(element), a.known, a.secret, std::move(deps)}),
                              *a.deps, Error()};
        return true;
      }
    } else if (!v.empty()) {
      VT = v.type();
    }

    // 2. Nothing.
    if (v.empty()) {
      out = MarshalledInput{};
      return true;
    }

    // 3. Assets, archives and resources.
    if (const Archive* archive = v.As<Archive>()) {
      return MarshalSettledArchive(*archive, out, pending);
    }
    if (const Asset* asset = v.As<Asset>()) {
      out = asset->invalid() ? Failed(NewError("invalid asset"))
                             : MarshalledInput{PropertyValue(AssetRecord(*asset)), {}, Error()};
      return true;
    }
    if (v.type()->ops().get_resource != nullptr) {
      std::shared_ptr<Resource> res = v.type()->ops().get_resource(v.data());
      if (res == nullptr) {
        out = MarshalledInput{};
        return true;
      }
      return MarshalSettledResource(res, out, pending);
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
        out = MarshalledInput{resource::NewBoolProperty(ops.get_bool(v.data())), {}, Error()};
        return true;
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64:
        out = MarshalledInput{
            resource::NewNumberProperty(static_cast<double>(ops.get_int(v.data()))), {}, Error()};
        return true;
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64:
        out = MarshalledInput{
            resource::NewNumberProperty(static_cast<double>(ops.get_uint(v.data()))), {}, Error()};
        return true;
      case Kind::kFloat32:
      case Kind::kFloat64:
        out = MarshalledInput{resource::NewNumberProperty(ops.get_float(v.data())), {}, Error()};
        return true;
      case Kind::kString:
        out = MarshalledInput{
            resource::NewStringProperty(std::string(ops.get_string(v.data()))), {}, Error()};
        return true;
      case Kind::kOptional:
      case Kind::kAny: {
        Value inner;
        if (kind == Kind::kOptional) {
          if (!ops.has(v.data())) {
            out = MarshalledInput{};
            return true;
          }
          inner = Value::Borrowed(t->elem(), ops.get(const_cast<void*>(v.data())));
        } else {
          const Value* held = ops.held != nullptr ? ops.held(v.data()) : nullptr;
          if (held == nullptr) {
            out = MarshalledInput{};
            return true;
          }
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
        PropertyValue::Array elements;
        elements.reserve(n);
        Dependencies deps;
        for (size_t i = 0; i < n; ++i) {
          MarshalledInput e;
          if (!MarshalSettledWalk(
                  Value::Borrowed(t->elem(), ops.at(const_cast<void*>(v.data()), i)), elem_dest,
                  false, output_records, e, pending)) {
            return false;
          }
          if (e.err) {
            out = std::move(e);
            return true;
          }
          Append(deps, e.deps);
          if (!e.value.IsNull()) elements.push_back(std::move(e.value));
        }
        out = MarshalledInput{resource::NewArrayProperty(std::move(elements)), std::move(deps),
                              Error()};
        return true;
      }
      case Kind::kMap: {
        const Type* elem_dest = ElementDestination(D, t);
        std::vector<std::pair<std::string, const void*>> entries;
        ops.for_each(v.data(),
                     [&](const std::string& k, const void* e) { entries.emplace_back(k, e); });
        resource::PropertyMap object;
        Dependencies deps;
        for (const auto& [key, element] : entries) {
          MarshalledInput e;
          if (!MarshalSettledWalk(Value::Borrowed(t->elem(), element), elem_dest, false,
                                  output_records, e, pending)) {
            return false;
          }
          if (e.err) {
            out = std::move(e);
            return true;
          }
          Append(deps, e.deps);
          if (!e.value.IsNull()) object.emplace(key, std::move(e.value));
        }
        out = MarshalledInput{PropertyValue(std::move(object)), std::move(deps), Error()};
        return true;
      }
      case Kind::kRecord: {
        auto mapping = internal::mapStructTypes(t, D);
        const auto fields = t->fields();
        resource::PropertyMap object;
        Dependencies deps;
        for (size_t i = 0; i < fields.size(); ++i) {
          const Field* to = mapping(i, nullptr).field;
          if (to == nullptr || !to->has_tag || to->tag.empty()) continue;
          MarshalledInput e;
          if (!MarshalSettledWalk(Value::Borrowed(fields[i].type_desc(),
                                                  fields[i].access(const_cast<void*>(v.data()))),
                                  to->type_desc(), false, output_records, e, pending)) {
            return false;
          }
          if (e.err) {
            out = std::move(e);
            return true;
          }
          Append(deps, e.deps);
          if (!e.value.IsNull()) object.emplace(to->tag, std::move(e.value));
        }
        out = MarshalledInput{PropertyValue(std::move(object)), std::move(deps), Error()};
        return true;
      }
      default:
        out = Failed(Errorf("unrecognized input property type: %v (%T)", v, v));
        return true;
    }
  }
}

}  // namespace

bool internal::marshalSettledInput(const Value& v, const Type* dest, bool skip_input_check,
                                   bool output_records, MarshalledInput& out,
                                   std::shared_ptr<OutputState>* pending) {
  PendingState waiting;
  if (MarshalSettledWalk(v, dest, skip_input_check, output_records, out, waiting)) return true;
  if (pending != nullptr) *pending = std::move(waiting);
  return false;
}

bool internal::expandSettledDependencies(const Dependencies& resources,
                                         std::vector<SettledURN>& urns, Error& err,
                                         std::shared_ptr<OutputState>* pending) {
  PendingState waiting;
  if (ExpandSettledWalk(resources, urns, err, waiting)) return true;
  if (pending != nullptr) *pending = std::move(waiting);
  return false;
}

}  // namespace kestro
