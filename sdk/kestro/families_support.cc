#include "kestro/families_support.h"

#include "kestro/asset.h"
#include "kestro/lift.h"

namespace kestro::families_internal {

AnyOutput IndexAllInputs(Input source, Input key) {
  Value all = All({std::move(source), std::move(key)});
  return AnyOutput(getOutputState(all));
}

namespace {
const Any* PairPart(const Any& pair, size_t i) {
  const auto* parts = pair.value().As<std::vector<Any>>();
  return parts != nullptr && parts->size() == 2 ? &(*parts)[i] : nullptr;
}
}  // namespace

const Value& PairSource(const Any& pair) {
  static const Value* const kNone = new Value();
  const Any* part = PairPart(pair, 0);
  return part != nullptr ? part->value() : *kNone;
}

int64_t PairIndex(const Any& pair) {
  const Any* part = PairPart(pair, 1);
  if (part == nullptr || part->empty() || !IsIntegerKind(part->value().type()->kind())) return 0;
  return part->value().type()->ops().get_int(part->value().data());
}

std::string PairKey(const Any& pair) {
  const Any* part = PairPart(pair, 1);
  if (part == nullptr || part->empty() || part->value().type()->kind() != Kind::kString) return "";
  return std::string(part->value().type()->ops().get_string(part->value().data()));
}

Error NotOfType(const Type* want, const Value& got) {
  return Errorf("expected value of type %s, not %s", want->name(),
                got.empty() ? AnyType()->name() : got.type()->name());
}

template <>
Result<AssetOrArchive> Exactly<AssetOrArchive>(const Any& v) {
  const Value& held = v.value();
  if (const auto* a = held.As<AssetOrArchive>()) return *a;
  if (const auto* a = held.As<Asset>()) return AssetOrArchive(*a);
  if (const auto* a = held.As<Archive>()) return AssetOrArchive(*a);
  return NotOfType(TypeOf<AssetOrArchive>(), held);
}

}  // namespace kestro::families_internal
