#include "kestro/marshal_inputs.h"

#include <algorithm>
#include <list>
#include <map>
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

// A type of kind any counts as a holder when it offers the `held` accessor, which is what lets the
// walk open it.
bool IsHolder(const Type* t) { return t->kind() == Kind::kAny && t->ops().held != nullptr; }

// The record of a typed asset, for the property model.
std::shared_ptr<resource::Asset> AssetRecord(const Asset& a) {
  auto r = std::make_shared<resource::Asset>();
  r->Path = a.Path();
  r->Text = a.Text();
  r->URI = a.URI();
  return r;
}

void Append(Dependencies& to, const Dependencies& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The element types of D for a list or map value: D's own, or D itself when D is not a container
// (an any destination resolved to the value's type has the value's element).
const Type* ElementDestination(const Type* dest, const Type* value_type) {
  // For a list of strings going to a list of any, the kinds match and the elements go to any. If
  // the kinds differ, as with a list going to an array, the value's own element type is used.
  if (dest->kind() == value_type->kind() && dest->elem() != nullptr) return dest->elem();
  return value_type->elem();
}

}  // namespace

namespace {

// What a walk waits for before it can go on: a pending state it met.
using PendingState = std::shared_ptr<OutputState>;

// The one walk over an input reads what has settled in place and never suspends. What it cannot
// read yet it leaves to its caller, in one of two ways:
//  - read in place (`on_task` false): it gives up at the first pending state, and before any
//    conversion to an output (which would make outputs the caller could not keep), doing nothing;
//  - on a task (`on_task` true): it makes the conversions (kept across rounds, so each is made
//    once) and goes on past each pending state, collecting them all in walk order, so that the
//    task waits for them together and walks again. Only a chain (an output settled to another
//    output) or a value that holds further outputs takes another round.
// A walk that meets an error after a pending state gives up too: the state may fail first.
struct InputWalker {
  InputWalker(bool task, bool records) : on_task(task), output_records(records) {}

  const bool on_task;
  // Whether a known output that is not secret keeps its output record when it depends on
  // something (a request that does not keep output values sends its value alone).
  const bool output_records;
  // The pending states met, in walk order (only the first when read in place).
  std::vector<PendingState> pending;

  // The conversion of the input `v` to `dest`'s output type, made on the first round only.
  const Value* Convert(const Value& v, const Type* dest) {
    auto [at, added] = made().conversions.try_emplace({v.data(), dest});
    if (added) {
      std::optional<Value> out = internal::callToOutputMethod(CallContext::Background(), v, dest);
      if (!out) {
        made_->conversions.erase(at);
        return nullptr;
      }
      at->second = std::move(*out);
    }
    return &at->second;
  }
  // Keeps the text of a name that needed a conversion for as long as the walk lives.
  std::string_view Keep(std::string text) { return made().names.emplace_back(std::move(text)); }

 private:
  // What only a walk on a task makes, and few walks at all: made on first use.
  struct Made {
    // The conversions, by the input converted and its destination.
    std::map<std::pair<const void*, const Type*>, Value> conversions;
    // The converted texts of names (a list: their addresses stay put).
    std::list<std::string> names;
  };
  Made& made() {
    if (!made_) made_ = std::make_unique<Made>();
    return *made_;
  }
  std::unique_ptr<Made> made_;
};

// An error met after a part the walk gave up on is not the walk's result: that part may fail
// first. Returns what the walk returns.
bool ErrorAfterWaits(bool complete, MarshalledInput failed, MarshalledInput& out) {
  if (complete) out = std::move(failed);
  return complete;
}

bool WalkInput(const Value& input, const Type* dest, bool skip_input_check, bool await,
               MarshalledInput& out, InputWalker& w);

// The parts of a list, map, record or archive, walked one after the other: their dependencies are
// gathered, the first error ends the walk, and on a task the walk goes on past the parts it gave
// up on (to collect every pending state).
class PartsWalk {
 public:
  explicit PartsWalk(InputWalker& w) : w_(w) {}

  // Walks the next part into `e` (its value null when the walk gave up on it). Returns false
  // when the container's walk ends now: it then returns ended() (with `out` set when that is
  // true).
  bool Next(const Value& part, const Type* dest, bool await, MarshalledInput& e,
            MarshalledInput& out) {
    if (!WalkInput(part, dest, false, await, e, w_)) {
      complete_ = false;
      e = MarshalledInput{};
      return w_.on_task;
    }
    if (e.err) {
      ended_ = ErrorAfterWaits(complete_, std::move(e), out);
      return false;
    }
    Append(deps_, e.deps);
    return true;
  }
  bool ended() const { return ended_; }
  // Whether every part was walked to its end.
  bool complete() const { return complete_; }
  Dependencies& deps() { return deps_; }

 private:
  InputWalker& w_;
  Dependencies deps_;
  bool complete_ = true;
  bool ended_ = false;
};

// Reads the text of the name output `o` (a URN or an ID) in place; false while it is pending
// (noted in `w`), or, read in place, when its text needs a conversion.
bool ReadSettledName(const Output& o, internal::SettledName& name, InputWalker& w) {
  if (internal::peekSettledName(o, name)) return true;
  if (name.pending) {
    w.pending.push_back(std::move(name.pending));
    return false;
  }
  if (!w.on_task) return false;
  // Settled to a value that is not text: what awaitName gives is its conversion to a string.
  internal::SettledChain chain;
  const bool settled = internal::peekSettledChain(o.getState(), chain);
  contract::Assertf(settled && chain.value != nullptr,
                    "a name that needs a conversion has settled");
  name.text = w.Keep(internal::nameText(*chain.value));
  return true;
}

// The URN text a custom resource or kept component adds (addDependency's last step).
bool AddSettledURN(const Resource& res, std::vector<internal::SettledURN>& urns, Error& err,
                   InputWalker& w) {
  const URNOutput output = res.URN();
  internal::SettledName urn;
  if (!ReadSettledName(output, urn, w)) return false;
  if (urn.err) {
    err = *urn.err;
    return true;
  }
  urns.push_back(internal::SettledURN{urn.text, output.getState()});
  return true;
}

// Appends the URN texts `res` stands for; `from` (may be null) is never added or looked into.
// Returns true when done (`err` set when a URN failed).
bool AddDependencyWalk(const std::shared_ptr<Resource>& res, const Resource* from,
                       std::vector<internal::SettledURN>& urns, Error& err, InputWalker& w) {
  bool complete = true;
  if (dynamic_cast<CustomResource*>(res.get()) == nullptr) {
    if (res.get() == from) return true;
    for (const std::shared_ptr<Resource>& child : res->getChildren()) {
      if (!AddDependencyWalk(child, from, urns, err, w)) {
        if (!w.on_task || err) return false;
        complete = false;
      } else if (err) {
        return complete;
      }
    }
    if (!res->keepDependency()) return complete;
  }
  return AddSettledURN(*res, urns, err, w) && complete;
}

// Appends the URN texts of `resources` as expandDependencies gives them (duplicates kept);
// nothing when it gives up.
bool ExpandWalk(const Dependencies& resources, std::vector<internal::SettledURN>& urns, Error& err,
                InputWalker& w) {
  const size_t before = urns.size();
  bool complete = true;
  for (const std::shared_ptr<Resource>& res : resources) {
    // A custom resource stands for its own URN.
    const bool done = dynamic_cast<CustomResource*>(res.get()) != nullptr
                          ? AddSettledURN(*res, urns, err, w)
                          : AddDependencyWalk(res, nullptr, urns, err, w);
    if (!done) {
      complete = false;
      if (!w.on_task || err) break;
    } else if (err) {
      break;
    }
  }
  if (!complete) urns.resize(before);
  return complete;
}

// A resource as a reference: its URN, and for a custom resource its ID.
bool WalkResource(const std::shared_ptr<Resource>& res, MarshalledInput& out, InputWalker& w) {
  const URNOutput urn_output = res->URN();
  internal::SettledName urn;
  if (!ReadSettledName(urn_output, urn, w)) return false;
  if (urn.err) {
    out = Failed(*urn.err);
    return true;
  }
  contract::Assertf(urn.known, "URN must be known");
  contract::Assertf(!urn.secret, "URN must not be secret");
  if (auto* custom = dynamic_cast<CustomResource*>(res.get())) {
    const IDOutput id_output = custom->ID();
    internal::SettledName id;
    if (!ReadSettledName(id_output, id, w)) return false;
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

bool WalkArchive(const Archive& archive, MarshalledInput& out, InputWalker& w) {
  if (archive.invalid()) {
    out = Failed(NewError("invalid archive"));
    return true;
  }
  auto record = std::make_shared<resource::Archive>();
  record->Path = archive.Path();
  record->URI = archive.URI();
  if (const auto* members = archive.Assets()) {
    resource::ArchiveMembers assets;
    PartsWalk parts(w);
    for (const auto& [name, member] : *members) {
      if (member.empty()) continue;
      MarshalledInput m;
      // A member is always awaited.
      if (!parts.Next(member.value(), AnyType(), true, m, out)) return parts.ended();
      if (m.value.IsAsset()) {
        assets.emplace(name, m.value.AssetValue());
      } else if (m.value.IsArchive()) {
        assets.emplace(name, m.value.ArchiveValue());
      }
    }
    if (!parts.complete()) return false;
    record->Assets = std::move(assets);
  }
  out = MarshalledInput{PropertyValue(std::move(record)), {}, Error()};
  return true;
}

// An output, read once its chain has settled: its value (walked for `dest`), or an output record
// when it is unknown, secret or depends on something.
bool WalkOutput(const std::shared_ptr<OutputState>& state, const Type* dest, bool await,
                MarshalledInput& out, InputWalker& w) {
  internal::SettledChain a;
  if (!internal::peekSettledChain(state, a)) {
    w.pending.push_back(std::move(a.pending));
    return false;
  }
  if (a.err) {
    out = Failed(*a.err);
    return true;
  }
  bool complete = true;
  PropertyValue element;
  if (a.known) {
    MarshalledInput e;
    if (!WalkInput(*a.value, dest, true, await, e, w)) {
      if (!w.on_task) return false;
      complete = false;
    } else if (e.err) {
      out = std::move(e);
      return true;
    } else if (!a.secret && (a.deps->empty() || (!w.output_records && !e.value.IsNull()))) {
      out = MarshalledInput{std::move(e.value), *a.deps, Error()};
      return true;
    } else {
      element = std::move(e.value);
    }
  }
  std::vector<resource::URN> deps;
  if (!a.deps->empty()) {
    std::vector<internal::SettledURN> urns;
    Error failed;
    if (!ExpandWalk(*a.deps, urns, failed, w)) return false;
    if (failed) return ErrorAfterWaits(complete, Failed(std::move(failed)), out);
    std::vector<std::string_view> texts;
    texts.reserve(urns.size());
    for (const internal::SettledURN& u : urns) texts.push_back(u.text);
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    deps.reserve(texts.size());
    for (std::string_view u : texts) deps.emplace_back(std::string(u));
  }
  if (!complete) return false;
  out = MarshalledInput{resource::NewOutputProperty(resource::Output{std::move(element), a.known,
                                                                     a.secret, std::move(deps)}),
                        *a.deps, Error()};
  return true;
}

// The walk. `await` off makes an output an error (invokes); `skip_input_check` treats `input` as
// a plain value even when it is an input. Returns true with the result (its error included) in
// `out`; false when it gave up (see InputWalker).
bool WalkInput(const Value& input, const Type* dest, bool skip_input_check, bool await,
               MarshalledInput& out, InputWalker& w) {
  Value v = input;
  const Type* D = dest;
  for (;;) {
    // 1. The input check.
    const Type* VT = nullptr;
    if (!skip_input_check && !v.empty() && v.type()->Implements(InputInterface())) {
      // An interface handle stands for what it holds.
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
        const Value* converted = nullptr;
        if (internal::hasToOutputMethod(v, D)) {
          if (!w.on_task) return false;
          converted = w.Convert(v, D);
        }
        if (converted != nullptr) {
          v = *converted;
          VT = D;
        } else if (!VT->AssignableTo(D)) {
          out = Failed(Errorf(
              "cannot marshal an input of type %T with element type %v as a value of type %v", v,
              VT, D));
          return true;
        }
      }
      if (v.type()->ops().output_state != nullptr) {
        if (!await) {
          out = Failed(
              Errorf("cannot marshal Output value of type %T; please use Apply to access the "
                     "Output's value",
                     v));
          return true;
        }
        return WalkOutput(v.type()->ops().output_state(v.data()), D, await, out, w);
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
    if (const Archive* archive = v.As<Archive>()) return WalkArchive(*archive, out, w);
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
      return WalkResource(res, out, w);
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
        PartsWalk parts(w);
        for (size_t i = 0; i < n; ++i) {
          MarshalledInput e;
          if (!parts.Next(Value::Borrowed(t->elem(), ops.at(const_cast<void*>(v.data()), i)),
                          elem_dest, await, e, out)) {
            return parts.ended();
          }
          if (!e.value.IsNull()) elements.push_back(std::move(e.value));
        }
        if (!parts.complete()) return false;
        out = MarshalledInput{resource::NewArrayProperty(std::move(elements)),
                              std::move(parts.deps()), Error()};
        return true;
      }
      case Kind::kMap: {
        const Type* elem_dest = ElementDestination(D, t);
        std::vector<std::pair<std::string, const void*>> entries;
        ops.for_each(v.data(),
                     [&](const std::string& k, const void* e) { entries.emplace_back(k, e); });
        resource::PropertyMap object;
        PartsWalk parts(w);
        for (const auto& [key, element] : entries) {
          MarshalledInput e;
          if (!parts.Next(Value::Borrowed(t->elem(), element), elem_dest, await, e, out)) {
            return parts.ended();
          }
          if (!e.value.IsNull()) object.emplace(key, std::move(e.value));
        }
        if (!parts.complete()) return false;
        out = MarshalledInput{PropertyValue(std::move(object)), std::move(parts.deps()), Error()};
        return true;
      }
      case Kind::kRecord: {
        auto mapping = internal::mapStructTypes(t, D);
        const auto fields = t->fields();
        resource::PropertyMap object;
        PartsWalk parts(w);
        for (size_t i = 0; i < fields.size(); ++i) {
          const Field* to = mapping(i, nullptr).field;
          if (to == nullptr || !to->has_tag || to->tag.empty()) continue;
          MarshalledInput e;
          if (!parts.Next(Value::Borrowed(fields[i].type_desc(),
                                          fields[i].access(const_cast<void*>(v.data()))),
                          to->type_desc(), await, e, out)) {
            return parts.ended();
          }
          if (!e.value.IsNull()) object.emplace(to->tag, std::move(e.value));
        }
        if (!parts.complete()) return false;
        out = MarshalledInput{PropertyValue(std::move(object)), std::move(parts.deps()), Error()};
        return true;
      }
      default:
        out = Failed(Errorf("unrecognized input property type: %v (%T)", v, v));
        return true;
    }
  }
}

// Waits, in walk order, for the states a walk on a task gave up on, and stops at the first that
// fails: walked again, the input meets that failure before anything after it (which might never
// settle). Gives the cancellation of `ctx` when it ends a wait.
internal::Task<Error> AwaitWalkPending(std::vector<PendingState> pending, CallContext ctx) {
  for (const PendingState& state : pending) {
    // The list keeps the state alive while the task waits (a resource may make a fresh output
    // for each read of its URN).
    Awaited a = co_await OutputState::AwaitOnce(state, ctx);
    if (a.err) {
      if (ctx.Err()) co_return std::move(a.err);
      break;
    }
  }
  co_return Error();
}

}  // namespace

internal::Task<MarshalledInput> marshalInput(Value v, const Type* dest, bool await) {
  // Not a coroutine itself: the caller awaits the walk's own task, one frame fewer.
  return marshalInputImpl(std::move(v), dest, await, false);
}

internal::Task<MarshalledInput> marshalInputImpl(Value v, const Type* dest, bool await,
                                                 bool skip_input_check) {
  InputWalker w(/*task=*/true, /*records=*/true);
  for (;;) {
    MarshalledInput out;
    if (WalkInput(v, dest, skip_input_check, await, out, w)) co_return out;
    contract::Assertf(!w.pending.empty(), "a walk on a task gives up only on pending states");
    co_await AwaitWalkPending(std::exchange(w.pending, {}), CallContext::Background());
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
  InputWalker w(/*task=*/true, /*records=*/true);
  for (;;) {
    std::vector<internal::SettledURN> urns;
    Error err;
    if (ExpandWalk(resources, urns, err, w)) {
      if (err) co_return err;
      urnSet set;
      for (const internal::SettledURN& u : urns) set.add(URN(std::string(u.text)));
      co_return set;
    }
    contract::Assertf(!w.pending.empty(), "a walk on a task gives up only on pending states");
    if (Error e = co_await AwaitWalkPending(std::exchange(w.pending, {}), ctx)) co_return e;
  }
}

internal::Task<Error> addDependency(CallContext ctx, urnSet& set, std::shared_ptr<Resource> res,
                                    const Resource* from) {
  InputWalker w(/*task=*/true, /*records=*/true);
  for (;;) {
    std::vector<internal::SettledURN> urns;
    Error err;
    if (AddDependencyWalk(res, from, urns, err, w)) {
      // What was added before a failure stays added.
      for (const internal::SettledURN& u : urns) set.add(URN(std::string(u.text)));
      co_return err;
    }
    contract::Assertf(!w.pending.empty(), "a walk on a task gives up only on pending states");
    if (Error e = co_await AwaitWalkPending(std::exchange(w.pending, {}), ctx)) co_return e;
  }
}

bool internal::marshalSettledInput(const Value& v, const Type* dest, bool skip_input_check,
                                   bool output_records, MarshalledInput& out,
                                   std::shared_ptr<OutputState>* pending) {
  InputWalker w(/*task=*/false, output_records);
  if (WalkInput(v, dest, skip_input_check, /*await=*/true, out, w)) return true;
  if (pending != nullptr && !w.pending.empty()) *pending = std::move(w.pending.front());
  return false;
}

bool internal::expandSettledDependencies(const Dependencies& resources,
                                         std::vector<SettledURN>& urns, Error& err,
                                         std::shared_ptr<OutputState>* pending) {
  InputWalker w(/*task=*/false, /*records=*/true);
  if (ExpandWalk(resources, urns, err, w)) return true;
  if (pending != nullptr && !w.pending.empty()) *pending = std::move(w.pending.front());
  return false;
}

}  // namespace kestro
