/*
 * Implements the declaration and reading of flags. A declaration builds a Var and its typed value,
 * links them to each other and hands both to the registry, which keeps them for the rest of the
 * process. A read starts at the value, takes the full name from its Var and asks the bound store,
 * or the process environment when none is bound. The links must be in place before an entry joins
 * the list, since other threads may be listing it.
 */
#include "common/env/var.h"

#include <mutex>

#include "common/util/contract/contract.h"
#include "common/util/sprintf.h"
#include "common/util/utf8.h"

namespace kestro::env {
namespace {

constexpr std::string_view kPrefix = "KESTRO_";

// Whether `text` equals `lower` (lower-case ASCII letters) under Unicode simple case folding. Only
// two runes outside ASCII fold onto ASCII letters: U+017F (long s) and U+212A (Kelvin sign).
bool EqualFold(std::string_view text, std::string_view lower) {
  for (char want : lower) {
    // Compares rune by rune, so a two-byte U+017F can stand for one letter: f, a, l, U+017F, e
    // matches "false". A text that ends early or is not valid UTF-8 does not match.
    const utf8::Rune r = utf8::Decode(text);
    if (r.length == 0 || !r.valid) return false;
    text.remove_prefix(r.length);
    const uint32_t c = r.code;
    if (c == static_cast<uint32_t>(want)) continue;
    if (c >= 'A' && c <= 'Z' && c + ('a' - 'A') == static_cast<uint32_t>(want)) continue;
    if (c == 0x017F && want == 's') continue;
    if (c == 0x212A && want == 'k') continue;
    return false;
  }
  // Leftover text means no match, so "truee" is not "true".
  return text.empty();
}

bool IsTrue(std::string_view text) { return text == "1" || EqualFold(text, "true"); }

bool IsFalse(std::string_view text) { return text == "0" || EqualFold(text, "false"); }

}  // namespace

Option Needs(const BoolValue& prerequisite) {
  return Option([p = &prerequisite](VarOptions& options) { options.prerequisites.push_back(p); });
}

std::string Var::Name() const {
  if (options_.noPrefix) return name_;
  return std::string(kPrefix) + name_;
}

namespace internal {

std::string value::String() const {
  // Asked before the prerequisites: an unset flag prints as unset even when a prerequisite is
  // missing.
  if (!Underlying().has_value()) return "unset";
  if (const BoolValue* missing = firstUnsatisfied()) {
    return Sprintf("need %s (%s)", missing->Var().Name(), formattedValue());
  }
  return formattedValue();
}

std::optional<std::string> value::Underlying() const { return store().Raw(Var().Name()); }

const env::Var& value::Var() const {
  util::contract::Assertf(var_ != nullptr, "environment value used before its declaration");
  return *var_;
}

const BoolValue* value::firstUnsatisfied() const {
  for (const BoolValue* prerequisite : Var().Requires()) {
    // The prerequisite is rebound to this value's store, and its Value checks its own
    // prerequisites in turn. The recursion ends because a flag can only name flags declared before
    // it.
    if (!prerequisite->WithStore(store()).Value()) return prerequisite;
  }
  return nullptr;
}

const Store& value::store() const { return store_ != nullptr ? *store_ : Global(); }

}  // namespace internal

bool BoolValue::Value() const {
  if (firstUnsatisfied() != nullptr) return false;
  const std::optional<std::string> text = Underlying();
  return text.has_value() && IsTrue(*text);
}

ValidateError BoolValue::Validate() const {
  const std::optional<std::string> text = Underlying();
  // A true text blocked by a prerequisite passes the first two tests, and as Value is false it is
  // reported too; "0" or "false" stays silent whatever the prerequisites.
  if (!text.has_value() || IsFalse(*text) || Value()) return {};
  return {.Warning = Errorf("%#v is falsy, but doesn't look like a boolean", *text)};
}

BoolValue BoolValue::WithStore(const Store& store) const {
  BoolValue copy = *this;
  copy.setStore(store);
  return copy;
}

std::string BoolValue::formattedValue() const {
  const std::optional<std::string> text = Underlying();
  // Judges the text alone, not Value, so that String can print "need KESTRO_EXPERIMENTAL (true)"
  // for a flag that is set but blocked.
  return text.has_value() && IsTrue(*text) ? "true" : "false";
}

std::string StringValue::Value() const {
  if (firstUnsatisfied() != nullptr) return "";
  return Underlying().value_or("");
}

StringValue StringValue::WithStore(const Store& store) const {
  StringValue copy = *this;
  copy.setStore(store);
  return copy;
}

std::string StringValue::formattedValue() const { return Quote(Underlying().value_or("")); }

namespace internal {

const BoolValue& Registry::DeclareBool(std::string name, std::string description,
                                       std::initializer_list<Option> options) {
  // Plain new, as make_unique cannot reach the private constructor. The raw pointer stays valid
  // after ownership passes to the registry, because the object itself does not move.
  auto* flag = new BoolValue();
  declare(std::unique_ptr<env::Value>(flag), std::move(name), std::move(description), options);
  return *flag;
}

const StringValue& Registry::DeclareString(std::string name, std::string description,
                                           std::initializer_list<Option> options) {
  auto* flag = new StringValue();
  declare(std::unique_ptr<env::Value>(flag), std::move(name), std::move(description), options);
  return *flag;
}

void Registry::declare(std::unique_ptr<env::Value> value, std::string name, std::string description,
                       std::initializer_list<Option> options) {
  VarOptions applied;
  for (const Option& option : options) option.ApplyTo(applied);
  std::unique_ptr<env::Var> var(
      new env::Var(std::move(name), std::move(description), std::move(applied)));
  var->value_ = value.get();
  value->setVar(*var);
  // Taken only for the two appends, so the options above run without the lock and may themselves
  // declare or list flags.
  std::unique_lock lock(mu_);
  vars_.push_back(std::move(var));
  values_.push_back(std::move(value));
}

std::vector<const env::Var*> Registry::Vars() const {
  // The result is a snapshot: its pointers stay valid after the lock is released because entries
  // are never removed.
  std::shared_lock lock(mu_);
  std::vector<const env::Var*> out;
  out.reserve(vars_.size());
  for (const auto& var : vars_) out.push_back(var.get());
  return out;
}

Registry& envVars() {
  // Never destroyed: declared values are referenced for the whole process, including from other
  // objects' destructors.
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace internal

std::vector<const Var*> Variables() { return internal::envVars().Vars(); }

}  // namespace kestro::env
