/*
 * Decides from environment variables whether a service is present, and gives derived detectors a
 * reader that turns unset into empty text. Nothing is cached: each call asks the lookup again.
 */
#include "common/util/ciutil/internal/base_ci.h"

#include <utility>

namespace kestro::util::ciutil::internal {

baseCI::baseCI(SystemName name, std::vector<std::string> env_vars_to_detect,
               std::map<std::string, std::string> env_values_to_detect, LookupEnv lookup)
    : Name(std::move(name)),
      EnvVarsToDetect(std::move(env_vars_to_detect)),
      EnvValuesToDetect(std::move(env_values_to_detect)),
      lookup_(std::move(lookup)) {}

Vars baseCI::DetectVars() const { return Vars{.Name = Name}; }

bool baseCI::IsCI() const {
  for (const std::string& name : EnvVarsToDetect) {
    if (!get(name).empty()) return true;
  }
  for (const auto& [name, expected] : EnvValuesToDetect) {
    // Asks the lookup directly, because get() would make an unset variable look like one set to
    // empty text.
    const std::optional<std::string> text = lookup_(name);
    if (text.has_value() && *text == expected) return true;
  }
  return false;
}

std::string baseCI::get(std::string_view name) const { return lookup_(name).value_or(""); }

}  // namespace kestro::util::ciutil::internal
