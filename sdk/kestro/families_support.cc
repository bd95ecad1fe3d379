/*
 * Shared code behind indexing outputs and converting any outputs. IndexAllInputs joins a source
 * and a key into one output, and the Pair functions read the two parts back, answering a malformed
 * pair with a fallback instead of an error. AnyAs runs the other half: it sets up the result state
 * and starts an AsApplier, whose returned value or error is the outcome of the conversion.
 */
#include "kestro/families_support.h"

#include "kestro/asset.h"
#include "kestro/lift.h"

namespace kestro::families_internal {

AnyOutput IndexAllInputs(Input source, Input key) {
  return AnyOutput(All({std::move(source), std::move(key)}).getState());
}

namespace {
const Any* PairPart(const Any& pair, size_t i) {
  const auto* parts = pair.value().As<std::vector<Any>>();
  return parts != nullptr && parts->size() == 2 ? &(*parts)[i] : nullptr;
}
}  // namespace

// The result is a reference, so the fallback must outlive the call; it is allocated once and never
// freed, which keeps it valid during program exit too.
const Value& PairSource(const Any& pair) {
  static const Value* const kNone = new Value();
  const Any* part = PairPart(pair, 0);
  return part != nullptr ? part->value() : *kNone;
}

int64_t PairIndex(const Any& pair) {
  const Any* part = PairPart(pair, 1);
  if (part == nullptr || part->empty() || !IsIntegerKind(part->value().type()->kind())) return -1;
  return part->value().type()->ops().get_int(part->value().data());
}

// The test is on the kind, not the exact type, so a named string type also serves as a key.
std::string PairKey(const Any& pair) {
  const Any* part = PairPart(pair, 1);
  if (part == nullptr || part->empty() || part->value().type()->kind() != Kind::kString) return "";
  return std::string(part->value().type()->ops().get_string(part->value().data()));
}

namespace {

class AsApplier final : public apply_internal::ApplierBase {
 public:
  AsApplier(const Type* element, AsMode mode) : element_(element), mode_(mode) {}

  apply_internal::Applied Call(const CallContext&, const Value& element) override {
    // The any output's value, unwrapped from its holder.
    Value v = element;
    if (const Any* held = v.As<Any>()) v = held->value();
    if (mode_ == kCoerced) {
      Result<Value> r = coerceTypeConversion(v, element_);
      if (!r.ok()) return {Value(), r.error()};
      return {std::move(r).value(), Error()};
    }
    // Exact mode compares type identity, so an int32 is not taken as a float64, and an empty value
    // ends in the error below.
    if (!v.empty() && v.type() == element_) return {v, Error()};
    if (element_ == TypeOf<AssetOrArchive>()) {
      Result<AssetOrArchive> a = Exactly<AssetOrArchive>(Any(v));
      if (!a.ok()) return {Value(), a.error()};
      return {Value::Of(std::move(a).value()), Error()};
    }
    return {Value(), NotOfType(element_, v)};
  }

 private:
  const Type* element_;
  AsMode mode_;
};

}  // namespace

std::shared_ptr<OutputState> AnyAs(const AnyOutput& source, const Type* element, AsMode mode) {
  const std::shared_ptr<OutputState>& from = source.getState();
  // The result starts with the source's work group and dependencies, or with no group when the
  // source has no state.
  auto result = newOutputState(from ? from->join() : nullptr, element, source.dependencies());
  apply_internal::StartApply(from, result, CallContext::Background(),
                             std::make_unique<AsApplier>(element, mode));
  return result;
}

Error NotOfType(const Type* want, const Value& got) {
  return Errorf("expected value of type %s, not %s", want->name(),
                got.empty() ? AnyType()->name() : got.type()->name());
}

// The header must keep declaring this specialization, because AsApplier uses it above, before this
// definition.
template <>
Result<AssetOrArchive> Exactly<AssetOrArchive>(const Any& v) {
  const Value& held = v.value();
  if (const auto* a = held.As<AssetOrArchive>()) return *a;
  if (const auto* a = held.As<Asset>()) return AssetOrArchive(*a);
  if (const auto* a = held.As<Archive>()) return AssetOrArchive(*a);
  return NotOfType(TypeOf<AssetOrArchive>(), held);
}

}  // namespace kestro::families_internal
