// From the engine's answer to a registration (or a read, or a lookup) to the resource's outputs.
//
// A registered resource keeps what the answer settled until the run ends, and a large program
// registers thousands of resources, so each answered value is kept once. The answer's members are
// decoded one by one, without an intermediate property map; the plain ones (strings, numbers,
// bools) are built, all of them, in one allocation (BuildAnswerValues), each as the type of the
// output that takes it when that type holds the plain value (a URN, an ID, an optional), else as
// the plain value itself. The raw outputs' map refers to the plain value inside each of them,
// and an output whose element type is the one its value was built as shares it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/resource/plugin/unmarshal.h"
#include "common/resource/property_map.h"
#include "kestro/families.h"
#include "kestro/internal/context_state.h"
#include "kestro/internal/registration.h"
#include "kestro/lift.h"
#include "kestro/resource_state.h"
#include "kestro/unmarshal_output.h"

namespace kestro::internal {

namespace {

using resource::PropertyValue;

// What an answered value is built as in the box: the plain value, or a type holding it.
enum class answerSlotKind : uint8_t {
  kString,
  kURN,
  kID,
  kOptionalString,
  kNumber,
  kOptionalNumber,
  kBool,
  kOptionalBool,
};

// Every slot starts at a multiple of this, which suits each kind's alignment (checked below).
constexpr size_t kAnswerSlotAlign = 8;

template <class T>
constexpr size_t AnswerSlotSize() {
  static_assert(alignof(T) <= kAnswerSlotAlign, "a slot's type must fit the box's alignment");
  return (sizeof(T) + kAnswerSlotAlign - 1) / kAnswerSlotAlign * kAnswerSlotAlign;
}

// How one kind of slot is laid out, built, ended and read.
struct answerSlotOps {
  size_t size;
  const Type* (*type)();        // the type the value is built as
  const Type* (*plain_type)();  // the plain value's type (std::string, double, bool)
  void (*destroy)(void* at);
  void* (*plain)(void* at);  // the plain value inside
};

template <class T>
void DestroyAnswerSlot(void* at) {
  static_cast<T*>(at)->~T();
}

template <class T, class P>
answerSlotOps AnswerSlotOpsOf(void* (*plain)(void*)) {
  return {AnswerSlotSize<T>(), &TypeOf<T>, &TypeOf<P>, &DestroyAnswerSlot<T>, plain};
}

void* ItselfInSlot(void* at) { return at; }
template <class T>
void* NamedTextInSlot(void* at) {
  return const_cast<std::string*>(&static_cast<T*>(at)->String());
}
template <class T>
void* OptionalInSlot(void* at) {
  return &**static_cast<std::optional<T>*>(at);
}

const answerSlotOps& AnswerSlot(answerSlotKind kind) {
  static const answerSlotOps ops[] = {
      AnswerSlotOpsOf<std::string, std::string>(&ItselfInSlot),
      AnswerSlotOpsOf<URN, std::string>(&NamedTextInSlot<URN>),
      AnswerSlotOpsOf<ID, std::string>(&NamedTextInSlot<ID>),
      AnswerSlotOpsOf<std::optional<std::string>, std::string>(&OptionalInSlot<std::string>),
      AnswerSlotOpsOf<double, double>(&ItselfInSlot),
      AnswerSlotOpsOf<std::optional<double>, double>(&OptionalInSlot<double>),
      AnswerSlotOpsOf<bool, bool>(&ItselfInSlot),
      AnswerSlotOpsOf<std::optional<bool>, bool>(&OptionalInSlot<bool>),
  };
  return ops[static_cast<size_t>(kind)];
}

// One property of the answer: a plain value read where it lies (the answer outlives the
// settling), or a decoded property value.
struct answerProperty {
  enum class Plain : uint8_t { kNo, kNull, kString, kNumber, kBool };

  std::string_view key;
  Plain plain = Plain::kNo;
  std::string_view text;
  double number = 0;
  bool flag = false;
  PropertyValue decoded;  // when not plain
  // Its slot in the box, for plain strings, numbers and bools.
  answerSlotKind slot_kind = answerSlotKind::kString;
  size_t slot_offset = 0;
  bool in_box = false;

  static answerProperty String(std::string_view key, std::string_view text) {
    answerProperty p;
    p.key = key;
    p.plain = Plain::kString;
    p.text = text;
    return p;
  }
  static answerProperty Decoded(std::string_view key, PropertyValue v) {
    answerProperty p;
    p.key = key;
    p.decoded = std::move(v);
    return p;
  }

  // What the property stands for as a property value.
  PropertyValue Property() const {
    switch (plain) {
      case Plain::kNo:
        return decoded;
      case Plain::kNull:
        return PropertyValue();
      case Plain::kString:
        return resource::NewStringProperty(std::string(text));
      case Plain::kNumber:
        return resource::NewNumberProperty(number);
      case Plain::kBool:
        return resource::NewBoolProperty(flag);
    }
    return PropertyValue();
  }
  // Whether it is null, unknown or an output value, which a dry run leaves unknown.
  bool Unsettled() const {
    if (plain != Plain::kNo) return plain == Plain::kNull;
    return decoded.IsNull() || decoded.IsComputed() || decoded.IsOutput();
  }
};

// The box's layout: a count and the slots' kinds, then the slots.
struct answerValuesHeader {
  uint32_t count;
  // answerSlotKind kinds[count] follow.
};

size_t AnswerSlotsStart(size_t count) {
  const size_t header = sizeof(answerValuesHeader) + count;
  return (header + kAnswerSlotAlign - 1) / kAnswerSlotAlign * kAnswerSlotAlign;
}

answerSlotKind* AnswerSlotKinds(void* at) {
  return reinterpret_cast<answerSlotKind*>(static_cast<char*>(at) + sizeof(answerValuesHeader));
}

// Ends the first `built` slots of the box at `at`.
void DestroyAnswerSlots(void* at, uint32_t built) {
  const answerSlotKind* kinds = AnswerSlotKinds(at);
  size_t offset = AnswerSlotsStart(static_cast<answerValuesHeader*>(at)->count);
  for (uint32_t i = 0; i < built; ++i) {
    const answerSlotOps& ops = AnswerSlot(kinds[i]);
    ops.destroy(static_cast<char*>(at) + offset);
    offset += ops.size;
  }
}

void DestroyAnswerValues(void* at) {
  DestroyAnswerSlots(at, static_cast<answerValuesHeader*>(at)->count);
  static_cast<answerValuesHeader*>(at)->~answerValuesHeader();
}

// Builds the slot of `p` at `slot`.
void BuildAnswerSlot(void* slot, const answerProperty& p) {
  switch (p.slot_kind) {
    case answerSlotKind::kString:
      ::new (slot) std::string(p.text);
      return;
    case answerSlotKind::kURN:
      ::new (slot) URN(std::string(p.text));
      return;
    case answerSlotKind::kID:
      ::new (slot) ID(std::string(p.text));
      return;
    case answerSlotKind::kOptionalString:
      ::new (slot) std::optional<std::string>(std::in_place, p.text);
      return;
    case answerSlotKind::kNumber:
      ::new (slot) double(p.number);
      return;
    case answerSlotKind::kOptionalNumber:
      ::new (slot) std::optional<double>(p.number);
      return;
    case answerSlotKind::kBool:
      ::new (slot) bool(p.flag);
      return;
    case answerSlotKind::kOptionalBool:
      ::new (slot) std::optional<bool>(p.flag);
      return;
  }
}

struct answerValuesPlan {
  const std::pmr::vector<answerProperty>* props;
  uint32_t count;
};

void BuildAnswerValues(void* at, void* arg) {
  const answerValuesPlan& plan = *static_cast<const answerValuesPlan*>(arg);
  ::new (at) answerValuesHeader{plan.count};
  answerSlotKind* kinds = AnswerSlotKinds(at);
  uint32_t built = 0;
  try {
    for (const answerProperty& p : *plan.props) {
      if (!p.in_box) continue;
      kinds[built] = p.slot_kind;
      BuildAnswerSlot(static_cast<char*>(at) + p.slot_offset, p);
      ++built;
    }
  } catch (...) {
    DestroyAnswerSlots(at, built);
    throw;
  }
}

// The kind of slot a plain property is built as: the element type of the output of its name
// when that type holds the plain value, else the plain value's own type.
answerSlotKind SlotKindFor(answerProperty::Plain plain, const Type* element) {
  switch (plain) {
    case answerProperty::Plain::kString:
      if (element == TypeOf<URN>()) return answerSlotKind::kURN;
      if (element == TypeOf<ID>()) return answerSlotKind::kID;
      if (element == TypeOf<std::optional<std::string>>()) return answerSlotKind::kOptionalString;
      return answerSlotKind::kString;
    case answerProperty::Plain::kNumber:
      if (element == TypeOf<std::optional<double>>()) return answerSlotKind::kOptionalNumber;
      return answerSlotKind::kNumber;
    default:
      if (element == TypeOf<std::optional<bool>>()) return answerSlotKind::kOptionalBool;
      return answerSlotKind::kBool;
  }
}

// The first property whose key is not before `key`, in a list kept in key order.
template <class Props>
auto AnswerPropertyAt(Props& props, std::string_view key) {
  return std::lower_bound(props.begin(), props.end(), key,
                          [](const answerProperty& e, std::string_view k) { return e.key < k; });
}

// Sets the property `key` to `p`, replacing one of the same key, keeping the keys in order.
void SetAnswerProperty(std::pmr::vector<answerProperty>& props, answerProperty p) {
  auto it = AnswerPropertyAt(props, p.key);
  if (it != props.end() && it->key == p.key) {
    *it = std::move(p);
  } else {
    props.insert(it, std::move(p));
  }
}

const answerProperty* FindAnswerProperty(const std::pmr::vector<answerProperty>& props,
                                         std::string_view key) {
  auto it = AnswerPropertyAt(props, key);
  return it != props.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

Error ContextState::resolve(registrationState& st, const Error& err, const resourceInputs* inputs,
                            const registrationAnswer* answer) {
  auto reject_all = [&](const Error& e) {
    for (auto& [name, out] : st.outputs) out->reject(e);
    st.rawOutputs.getState()->reject(e);
  };
  if (err) {
    reject_all(err);
    return err;
  }
  const bool dry = DryRun();

  // The answer's properties in key order, then "urn" and "id" over any of those names.
  const google::protobuf::Struct* object = answer->object ? &*answer->object : nullptr;
  // An answer has a handful of properties: their list lives on the stack unless it has many.
  alignas(answerProperty) std::byte inline_props[16 * sizeof(answerProperty)];
  std::pmr::monotonic_buffer_resource props_memory(inline_props, sizeof inline_props);
  std::pmr::vector<answerProperty> props(&props_memory);
  props.reserve((object != nullptr ? static_cast<size_t>(object->fields_size()) : 0) + 3);
  if (object != nullptr) {
    Error decoding = resource::plugin::UnmarshalMembers(
        object,
        {.KeepUnknowns = dry, .RejectUnknowns = !dry, .KeepSecrets = true, .KeepResources = true},
        [&](const resource::plugin::UnmarshalledMember& m) {
          answerProperty p;
          p.key = m.key;
          if (m.value != nullptr) {
            p.decoded = std::move(*m.value);
          } else if (m.wire.has_string_value()) {
            p.plain = answerProperty::Plain::kString;
            p.text = m.wire.string_value();
          } else if (m.wire.has_number_value()) {
            p.plain = answerProperty::Plain::kNumber;
            p.number = m.wire.number_value();
          } else if (m.wire.has_bool_value()) {
            p.plain = answerProperty::Plain::kBool;
            p.flag = m.wire.bool_value();
          } else {
            p.plain = answerProperty::Plain::kNull;
          }
          props.push_back(std::move(p));
          return Error();
        });
    if (decoding) {
      reject_all(decoding);
      return decoding;
    }
  }
  SetAnswerProperty(props, answerProperty::String("urn", answer->urn));
  SetAnswerProperty(
      props,
      !answer->id.empty() || !dry
          ? answerProperty::String("id", answer->id)
          : answerProperty::Decoded("id", resource::MakeComputed(resource::NewStringProperty(""))));

  // The output under the empty name takes every property no other output claims.
  if (st.outputs.has("")) {
    resource::PropertyMap rest;
    bool unknown = false;
    for (const answerProperty& p : props) {
      if (st.outputs.has(p.key)) continue;
      if (dry && p.Unsettled()) unknown = true;
      rest[std::string(p.key)] = p.Property();
    }
    SetAnswerProperty(
        props, answerProperty::Decoded(
                   "", unknown ? resource::MakeComputed(PropertyValue(resource::PropertyMap()))
                               : PropertyValue(std::move(rest))));
  }

  // The plain values, in one box.
  auto output_of = [&](std::string_view key) -> OutputState* {
    auto it = std::lower_bound(st.outputs.begin(), st.outputs.end(), key,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    return it != st.outputs.end() && it->first == key ? it->second.get() : nullptr;
  };
  uint32_t in_box = 0;
  size_t size = 0;
  for (answerProperty& p : props) {
    if (p.plain == answerProperty::Plain::kNo || p.plain == answerProperty::Plain::kNull) continue;
    OutputState* out = output_of(p.key);
    p.slot_kind = SlotKindFor(p.plain, out != nullptr ? out->elementType() : nullptr);
    p.in_box = true;
    p.slot_offset = size;  // from the start of the slots, for now
    size += AnswerSlot(p.slot_kind).size;
    ++in_box;
  }
  std::shared_ptr<void> box;
  if (in_box > 0) {
    const size_t start = AnswerSlotsStart(in_box);
    for (answerProperty& p : props) {
      if (p.in_box) p.slot_offset += start;
    }
    answerValuesPlan plan{&props, in_box};
    box = type_internal::NewBox(start + size, &BuildAnswerValues, &plan, &DestroyAnswerValues);
  }
  auto slot_value = [&](const answerProperty& p) {
    void* at = static_cast<char*>(box.get()) + p.slot_offset;
    return Value(AnswerSlot(p.slot_kind).type(), std::shared_ptr<void>(box, at));
  };
  auto plain_value = [&](const answerProperty& p) {
    const answerSlotOps& ops = AnswerSlot(p.slot_kind);
    void* at = static_cast<char*>(box.get()) + p.slot_offset;
    return Value(ops.plain_type(), std::shared_ptr<void>(box, ops.plain(at)));
  };

  // The raw outputs: every property as a plain value.
  std::map<std::string, Any> raw;
  for (const answerProperty& p : props) {
    Any entry;
    if (p.in_box) {
      entry = Any(plain_value(p));
    } else if (p.plain == answerProperty::Plain::kNo) {
      entry = Any(p.decoded.Mappable());
    }
    raw.emplace_hint(raw.end(), std::string(p.key), std::move(entry));
  }
  st.rawOutputs.getState()->resolve(Value::Of(std::move(raw)), true, false, {});

  for (auto& [name, out] : st.outputs) {
    const answerProperty* p = FindAnswerProperty(props, name);
    Value dest;
    bool known = true;
    bool secret = false;
    if (p != nullptr && p->in_box && AnswerSlot(p->slot_kind).type() == out->elementType()) {
      // Built as the output's own element type: the output shares it with the raw outputs.
      dest = slot_value(*p);
    } else {
      PropertyValue v;
      if (p != nullptr) {
        v = p->Property();
      } else if (!dry && inputs != nullptr) {
        if (auto in = inputs->resolvedProps.find(name); in != inputs->resolvedProps.end()) {
          v = in->second;
        }
      }
      known = !(dry && (v.IsNull() || v.IsComputed() || v.IsOutput()));
      dest = Value::Zero(out->elementType());
      Result<bool> unmarshalled = unmarshalOutput(context(), v, dest.MutableRef());
      if (!unmarshalled.ok()) {
        out->reject(unmarshalled.error());
        continue;
      }
      secret = unmarshalled.value();
    }
    Dependencies deps;
    if (auto d = answer->propertyDependencies.find(name); d != answer->propertyDependencies.end()) {
      deps.reserve(d->second.size());
      for (const std::string& urn : d->second) deps.push_back(dependencyResource(urn));
    }
    out->resolve(known ? std::move(dest) : Value(), known, secret, std::move(deps));
  }
  return Error();
}

std::shared_ptr<Resource> ContextState::dependencyResource(const std::string& urn) {
  std::lock_guard lock(dependency_resources_mu_);
  auto it = dependency_resources_.lower_bound(urn);
  if (it != dependency_resources_.end() && it->first == urn) return it->second;
  // A plain component state: not kept as a dependency in its own right, without children, its
  // URN output made outside the work group.
  auto dep = std::make_shared<ResourceState>();
  dep->urn_ = ToOutputT<URNOutput>(CallContext::Background(), Value::Of(URN(urn)));
  return dependency_resources_.emplace_hint(it, urn, std::move(dep))->second;
}

}  // namespace kestro::internal
