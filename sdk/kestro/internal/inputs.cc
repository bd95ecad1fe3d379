/*
 * Walks values by their type descriptors to serve input marshaling: it collects the join groups of
 * the outputs nested in a value, pairs the fields of one record type with those of another, and
 * converts an input to an output through a method looked up by name. The join walk and the field
 * mapper work on raw data pointers plus a Type, so a pointer must always match the type passed
 * with it. Field maps are the only state shared between calls, and a lock guards them.
 */
#include "kestro/internal/inputs.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/util/contract/contract.h"
#include "kestro/output_state.h"
#include "kestro/registry.h"

namespace kestro::internal {

namespace contract = util::contract;

// Recurses by kind and appends the join group of each output it reaches to `groups`. `seen` is
// shared by the whole walk, so two outputs with the same group add it once.
void gatherJoinSet(const Type* type, const void* v, std::unordered_set<workGroup*>& seen,
                   workGroups& groups) {
  const TypeOps& ops = type->ops();
  // Tested before the kind, so an output is a leaf: its group is taken and the walk does not look
  // inside it.
  if (ops.output_state != nullptr) {
    std::shared_ptr<OutputState> state = ops.output_state(v);
    if (state && state->join() && seen.insert(state->join().get()).second) {
      groups.Append(state->join());
    }
    return;
  }
  // The element accessors are given a mutable pointer; the walk itself only reads through it.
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
  // An empty value has no contents to walk, so the result has no groups.
  if (v.empty()) return groups;
  std::unordered_set<workGroup*> seen;
  gatherJoinSet(v.type(), v.data(), seen, groups);
  return groups;
}

namespace {

// Which field of `to` each field of `from` maps to, by declared name; kUnmapped where `to` has no
// such field.
struct recordFieldMap {
  static constexpr uint32_t kUnmapped = UINT32_MAX;
  const Type* from;
  const Type* to;
  // Indexed by position in `from`. With `from` fields a, b, c and `to` fields c, a, it holds 1,
  // kUnmapped, 0.
  std::vector<uint32_t> index;
};

// The field maps made so far, one per pair of record types. Type descriptors live for the whole
// process, and a program maps few pairs, each for every registration of its resources: made
// once, read under a shared lock.
const recordFieldMap& FieldMapOf(const Type* from, const Type* to) {
  struct pairHash {
    size_t operator()(const std::pair<const Type*, const Type*>& p) const {
      return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  static std::shared_mutex mu;
  static std::unordered_map<std::pair<const Type*, const Type*>, std::unique_ptr<recordFieldMap>,
                            pairHash>
      maps;
  {
    std::shared_lock lock(mu);
    if (auto it = maps.find({from, to}); it != maps.end()) return *it->second;
  }
  // Built with no lock held, so two threads may build the same map at once.
  auto made = std::make_unique<recordFieldMap>(recordFieldMap{from, to, {}});
  std::unordered_map<std::string_view, uint32_t> by_name;
  for (size_t j = 0; j < to->fields().size(); ++j) {
    by_name.emplace(to->fields()[j].name, static_cast<uint32_t>(j));
  }
  made->index.reserve(from->fields().size());
  for (const Field& f : from->fields()) {
    auto it = by_name.find(f.name);
    made->index.push_back(it == by_name.end() ? recordFieldMap::kUnmapped : it->second);
  }
  std::unique_lock lock(mu);
  // If another thread inserted this pair first, emplace keeps that entry and both callers get the
  // same map.
  auto [it, inserted] = maps.emplace(std::make_pair(from, to), std::move(made));
  return *it->second;
}

// A null `record` still yields the field descriptor, with an empty ValueRef in place of the slot.
FieldMapping SlotOf(const Type* to, size_t j, void* record) {
  const Field& f = to->fields()[j];
  return FieldMapping{&f, record ? ValueRef(f.type_desc(), f.access(record)) : ValueRef()};
}

}  // namespace

// The returned function takes a field's position in `from`, which must be in range, and a record
// of type `to`.
std::function<FieldMapping(size_t, void*)> mapStructTypes(const Type* from, const Type* to) {
  contract::Assertf(from->kind() == Kind::kRecord, "from must be a struct type, got %v (%v)", from,
                    KindName(from->kind()));
  contract::Assertf(to->kind() == Kind::kRecord, "to must be a struct type, got %v (%v)", to,
                    KindName(to->kind()));
  // Each mapper captures one pointer, which a std::function holds without an allocation.
  if (from == to) return [to](size_t i, void* record) { return SlotOf(to, i, record); };
  const recordFieldMap* map = &FieldMapOf(from, to);
  return [map](size_t i, void* record) {
    const uint32_t j = map->index[i];
    // Checked per field when it is asked for, so a mapper can be made for types that only partly
    // match.
    contract::Assertf(j != recordFieldMap::kUnmapped,
                      "unknown field %v when marshaling inputs of type %v to %v",
                      map->from->fields()[i].name, map->from, map->to);
    return SlotOf(map->to, j, record);
  };
}

// Keeps what follows the last dot: "pkg.FooOutput" gives "ToFooOutputWithContext".
std::string ToOutputMethodName(const Type* output_type) {
  const std::string& full = output_type->name();
  const size_t dot = full.rfind('.');
  return "To" + (dot == std::string::npos ? full : full.substr(dot + 1)) + "WithContext";
}

// The name drops the package, so the result type is compared too, by descriptor identity.
bool checkToOutputMethod(const Method& method, const Type* output_type) {
  return method.result != nullptr && method.result() == output_type;
}

// Returns nothing when no conversion applies. The conditions match those of hasToOutputMethod, so
// keep the two in step.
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
