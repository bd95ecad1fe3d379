// Typed, self-describing environment flags.
//
// A flag is declared once, at start-up, with a short name, a type (boolean or string), a
// description and optional prerequisite flags. It is read under its full name, "KESTRO_" followed
// by the short name. Declaring reads nothing: every read (`Value`, `Underlying`, `Validate`,
// `String`) looks the variable up afresh, so a change of the environment is seen by the next read.
// Every declaration is also entered in a process-wide list, in declaration order, so that a tool
// can enumerate and explain the flags (`Variables`).
//
// Example:
//   const env::BoolValue& experimental = env::Bool("EXPERIMENTAL", "Enable experimental options");
//   const env::BoolValue& fast = env::Bool("FAST", "Go fast", env::Needs(experimental));
//   if (fast.Value()) { ... }   // true only when KESTRO_EXPERIMENTAL and KESTRO_FAST are true
//
// Thread safety: declarations may come from any thread but are meant for start-up; every read,
// and `Variables`, is safe from any thread.
#ifndef KESTRO_COMMON_ENV_VAR_H_
#define KESTRO_COMMON_ENV_VAR_H_

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/env/store.h"
#include "common/util/errors.h"
#include "kestro_env_export.h"

namespace kestro::env {

class BoolValue;
class StringValue;
class Value;
class Var;

namespace internal {
class Registry;
class value;
}  // namespace internal

// The settings a declaration applies to its `Var`.
struct VarOptions {
  // Boolean flags that must all be true for the flag to take effect, in the order added.
  std::vector<const BoolValue*> prerequisites;
  // Read the variable under its short name alone, without the "KESTRO_" prefix.
  bool noPrefix = false;
};

// A setting of a declaration (see `Needs`).
class Option {
 public:
  // The setting that `apply` makes to a declaration's options.
  explicit Option(std::function<void(VarOptions&)> apply) : apply_(std::move(apply)) {}
  // Makes the setting in `options`.
  void ApplyTo(VarOptions& options) const { apply_(options); }

 private:
  std::function<void(VarOptions&)> apply_;
};

// Makes the declared flag take effect only when `prerequisite` is true.
// REQUIRES: `prerequisite` was returned by `Bool` (declared values live for the whole process).
[[nodiscard]] KESTRO_ENV_EXPORT Option Needs(const BoolValue& prerequisite);

// What `Validate` found: each is empty when there is nothing to report.
struct ValidateError {
  // A text the type reads, but probably not as meant.
  kestro::Error Warning{};
  // A text the type cannot read.
  kestro::Error Error{};
};

// The declaration of one variable. Owned by the process-wide list; lives for the whole process.
class KESTRO_ENV_EXPORT Var {
 public:
  // Declarations live in the process-wide list and are not copied.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  // The full name: "KESTRO_" + short name, or the short name alone when `noPrefix` is set.
  [[nodiscard]] std::string Name() const;
  // The prerequisite flags, in the order they were added.
  [[nodiscard]] const std::vector<const BoolValue*>& Requires() const {
    return options_.prerequisites;
  }
  // The declared value, which reads the global store.
  [[nodiscard]] const env::Value& Value() const { return *value_; }
  // The description; may be empty.
  [[nodiscard]] const std::string& Description() const { return description_; }

 private:
  friend class internal::Registry;
  Var(std::string name, std::string description, VarOptions options)
      : name_(std::move(name)),
        description_(std::move(description)),
        options_(std::move(options)) {}

  std::string name_;  // the short name
  const env::Value* value_ = nullptr;
  std::string description_;
  VarOptions options_;
};

// A typed value of a declared variable.
class Value {
 public:
  virtual ~Value() = default;

  // "unset" when the variable is not set; "need <full name> (<formatted value>)" when a
  // prerequisite is not satisfied (the first one, in the order added); else the formatted value:
  // the text double-quoted and escaped for a string, true or false for a boolean.
  [[nodiscard]] virtual std::string String() const = 0;
  // The variable's raw text, or nothing when it is not set.
  [[nodiscard]] virtual std::optional<std::string> Underlying() const = 0;
  // Reports a text that the type does not read as the user probably meant.
  [[nodiscard]] virtual ValidateError Validate() const = 0;
  // The declaration.
  [[nodiscard]] virtual const env::Var& Var() const = 0;

 protected:
  Value() = default;
  // Copies share the declaration and the store of the original.
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;

  // The current text in the value's printed form, ignoring prerequisites.
  virtual std::string formattedValue() const = 0;
  // Links the value to its declaration.
  virtual void setVar(const env::Var& var) = 0;

 private:
  friend class internal::Registry;
};

namespace internal {

// The state every typed value shares: its declaration and the store it reads (absent: the global
// store), and the operations that do not depend on the type.
class KESTRO_ENV_EXPORT value : public env::Value {
 public:
  std::string String() const final;
  std::optional<std::string> Underlying() const final;
  const env::Var& Var() const final;

 protected:
  value() = default;
  value(const value&) = default;
  value& operator=(const value&) = default;

  // The first prerequisite whose value, read from this value's store, is false; else null.
  const BoolValue* firstUnsatisfied() const;
  const Store& store() const;
  void setStore(const Store& store) { store_ = &store; }

 private:
  void setVar(const env::Var& var) final { var_ = &var; }

  const env::Var* var_ = nullptr;
  const Store* store_ = nullptr;
};

}  // namespace internal

// A boolean flag. Its text is true when it is exactly "1" or "true" in any letter case.
class KESTRO_ENV_EXPORT BoolValue final : public internal::value {
 public:
  // The type's name, "bool".
  [[nodiscard]] std::string_view Type() const { return "bool"; }
  // False when a prerequisite is not satisfied; else whether the variable is set to a true text.
  [[nodiscard]] bool Value() const;
  // Nothing when the variable is unset, when `Value` is true, or when the text is exactly "0" or
  // "false" in any letter case; otherwise the warning
  // "<text as %#v> is falsy, but doesn't look like a boolean".
  [[nodiscard]] ValidateError Validate() const override;
  // A copy of this flag that reads `store`, prerequisites included.
  // REQUIRES: `store` outlives the copy.
  [[nodiscard]] BoolValue WithStore(const Store& store) const;

 private:
  friend class internal::Registry;
  BoolValue() = default;
  std::string formattedValue() const override;
};

// A string flag.
class KESTRO_ENV_EXPORT StringValue final : public internal::value {
 public:
  // The type's name, "string".
  [[nodiscard]] std::string_view Type() const { return "string"; }
  // The empty string when a prerequisite is not satisfied or the variable is unset; else its
  // text.
  [[nodiscard]] std::string Value() const;
  // A string has no wrong texts: always nothing.
  [[nodiscard]] ValidateError Validate() const override { return {}; }
  // A copy of this flag that reads `store`, prerequisites included.
  // REQUIRES: `store` outlives the copy.
  [[nodiscard]] StringValue WithStore(const Store& store) const;

 private:
  friend class internal::Registry;
  StringValue() = default;
  std::string formattedValue() const override;
};

namespace internal {

// The process-wide list of declared variables, `envVars`.
class KESTRO_ENV_EXPORT Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const BoolValue& DeclareBool(std::string name, std::string description,
                               std::initializer_list<Option> options);
  const StringValue& DeclareString(std::string name, std::string description,
                                   std::initializer_list<Option> options);
  // The declarations so far, in declaration order.
  std::vector<const env::Var*> Vars() const;

 private:
  void declare(std::unique_ptr<env::Value> value, std::string name, std::string description,
               std::initializer_list<Option> options);

  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<env::Var>> vars_;      // guarded by mu_
  std::vector<std::unique_ptr<env::Value>> values_;  // guarded by mu_
};

// The one process-wide list. Built on first use, so declarations in any order of start-up are
// safe.
KESTRO_ENV_EXPORT Registry& envVars();

}  // namespace internal

// Declares the boolean flag `name` (the short name) with its description and options, applied in
// order, and enters it in the process-wide list. The result lives for the whole process.
template <std::convertible_to<Option>... Options>
const BoolValue& Bool(std::string name, std::string description, Options&&... options) {
  return internal::envVars().DeclareBool(std::move(name), std::move(description),
                                         {Option(std::forward<Options>(options))...});
}

// Declares the string flag `name`, like `Bool`.
template <std::convertible_to<Option>... Options>
const StringValue& String(std::string name, std::string description, Options&&... options) {
  return internal::envVars().DeclareString(std::move(name), std::move(description),
                                           {Option(std::forward<Options>(options))...});
}

// Every variable declared so far, in declaration order.
[[nodiscard]] KESTRO_ENV_EXPORT std::vector<const Var*> Variables();

}  // namespace kestro::env

#endif  // KESTRO_COMMON_ENV_VAR_H_
