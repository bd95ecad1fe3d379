#include "kestro/internal/inputs.h"

#include <string>
#include <unordered_map>

#include "common/util/contract/contract.h"
#include "kestro/output_state.h"
#include "kestro/registry.h"

namespace kestro::internal {

namespace contract = util::contract;

void gatherJoinSet(const Type* type, const void* v, std::unordered_set<workGroup*>& seen,
                   workGroups& groups) {
  const TypeOps& ops = type->ops();
  if (ops.output_state != nullptr) {
    std::shared_ptr<OutputState> state = ops.output_state(v);
    if (state && state->join() && seen.insert(state->join().get()).second) {
      groups.Append(state->join());
    }
    return;
  }
  void* data = const_cast<void*>(v);
  switch (type->kind()) {
    case Kind::kOptional:
      if (ops.has(v)) gatherJoinSet(type->elem(), ops.get(data), seen, groups);
      return;
    case Kind::kAny:
      if (ops.held == nullptr) return;  // an interface tag, never an instance
      if (const Value* held = ops.held(v)) gatherJoinSet(held->type(), held->data(), seen, groups);
      return;
    case Kind::kRecord:
      for (const Field& f : type->fields()) {
        gatherJoinSet(f.type_desc(), f.access(data), seen, groups);
      }
      return;
    case Kind::kList:
    case Kind::kArray:
      for (size_t i = 0, n = ops.size(v); i < n; ++i) {
        gatherJoinSet(type->elem(), ops.at(data, i), seen, groups);
      }
      return;
    case Kind::kMap:
      ops.for_each(v, [&](const std::string&, const void* e) {
        gatherJoinSet(type->elem(), e, seen, groups);
      });
      return;
    default:
      return;
  }
}

workGroups gatherJoins(const Value& v) {
  workGroups groups;
  if (v.empty()) return groups;
  std::unordered_set<workGroup*> seen;
  gatherJoinSet(v.type(), v.data(), seen, groups);
  return groups;
}

std::function<FieldMapping(size_t, void*)> mapStructTypes(const Type* from, const Type* to) {
  contract::Assertf(from->kind() == Kind::kRecord, "from must be a struct type, got %v (%v)", from,
                    KindName(from->kind()));
  contract::Assertf(to->kind() == Kind::kRecord, "to must be a struct type, got %v (%v)", to,
                    KindName(to->kind()));
  auto slot_of = [to](size_t j, void* record) {
    const Field& f = to->fields()[j];
    return FieldMapping{&f, record ? ValueRef(f.type_desc(), f.access(record)) : ValueRef()};
  };
  if (from == to) return [slot_of](size_t i, void* record) { return slot_of(i, record); };
  std::unordered_map<std::string_view, size_t> by_name;
  for (size_t j = 0; j < to->fields().size(); ++j) by_name.emplace(to->fields()[j].name, j);
  return [from, to, slot_of, by_name = std::move(by_name)](size_t i, void* record) {
    const std::string& name = from->fields()[i].name;
    auto it = by_name.find(name);
    contract::Assertf(it != by_name.end(),
                      "unknown field %v when marshaling inputs of type %v to %v", name, from, to);
    return slot_of(it->second, record);
  };
}

std::string ToOutputMethodName(const Type* output_type) {
  const std::string& full = output_type->name();
  const size_t dot = full.rfind('.');
  return "To" + (dot == std::string::npos ? full : full.substr(dot + 1)) + "WithContext";
}

bool checkToOutputMethod(const Method& method, const Type* output_type) {
  return method.result != nullptr && method.result() == output_type;
}

std::optional<Value> callToOutputMethod(const CallContext& ctx, const Value& input,
                                        const Type* dest) {
  if (input.empty()) return std::nullopt;
  const Type* output_type = OutputTypeFor(dest);
  if (output_type == nullptr) return std::nullopt;
  const Method* method = input.type()->FindMethod(ToOutputMethodName(output_type));
  if (method == nullptr || !checkToOutputMethod(*method, output_type)) return std::nullopt;
  return method->call(ctx, input.data());
}

bool hasToOutputMethod(const Value& input, const Type* dest) {
  if (input.empty()) return false;
  const Type* output_type = OutputTypeFor(dest);
  if (output_type == nullptr) return false;
  const Method* method = input.type()->FindMethod(ToOutputMethodName(output_type));
  return method != nullptr && checkToOutputMethod(*method, output_type);
}

std::optional<Value> getResolvedValue(const Value& input) {
  if (input.empty() || !input.type()->is_asset_or_archive()) return std::nullopt;
  return input;
}

}  // namespace kestro::internal
