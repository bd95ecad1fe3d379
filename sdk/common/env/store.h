// Where environment flags are read from.
//
// A `Store` answers the raw text of a variable by its full name. `Global()` reads the process
// environment; `MapStore` holds a fixed set of variables, so that code reading flags can be tested
// without touching the process environment.
//
// Example:
//   env::MapStore store({{"KESTRO_DEV", "true"}});
//   bool dev = env::Dev().WithStore(store).Value();
#ifndef KESTRO_COMMON_ENV_STORE_H_
#define KESTRO_COMMON_ENV_STORE_H_

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestro_env_export.h"

namespace kestro::env {

// A source of environment variables. Implementations must be safe to read from any thread.
class Store {
 public:
  virtual ~Store() = default;

  // The text of the variable called `full_name`, or nothing when it is not set. A variable set to
  // the empty text is set.
  [[nodiscard]] virtual std::optional<std::string> Raw(std::string_view full_name) const = 0;
};

// The store that reads the process environment. It lives for the whole process.
[[nodiscard]] KESTRO_ENV_EXPORT const Store& Global();

// A store over a fixed map of variables (full name to text).
class KESTRO_ENV_EXPORT MapStore final : public Store {
 public:
  // A store with no variables.
  MapStore() = default;
  // A store holding `vars` (full name, text); a later pair of the same name replaces an earlier.
  MapStore(std::initializer_list<std::pair<std::string, std::string>> vars);

  // Sets the variable `full_name` to `text`.
  void Set(std::string full_name, std::string text);

  [[nodiscard]] std::optional<std::string> Raw(std::string_view full_name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace kestro::env

#endif  // KESTRO_COMMON_ENV_STORE_H_
