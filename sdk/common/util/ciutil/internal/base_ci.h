// The description every detector shares, and the detector of services without rules of their
// own.
#ifndef KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_BASE_CI_H_
#define KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_BASE_CI_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/ciutil/ciutil.h"
#include "kestro_ciutil_export.h"

namespace kestro::util::ciutil::internal {

// A service recognised by its environment: by variables set to a non-empty text, or by variables
// set to an expected text. Its `DetectVars` reports only its name; services with more to report
// derive from it and replace `DetectVars`.
class KESTRO_CIUTIL_EXPORT baseCI : public Detector {
 public:
  baseCI(SystemName name, std::vector<std::string> env_vars_to_detect,
         std::map<std::string, std::string> env_values_to_detect, LookupEnv lookup);
  baseCI(const baseCI&) = delete;
  baseCI& operator=(const baseCI&) = delete;

  // A `Vars` with only `Name` filled in.
  [[nodiscard]] Vars DetectVars() const override;
  // True when a variable of `EnvVarsToDetect` is set to a non-empty text (checked in order), or
  // else when a variable of `EnvValuesToDetect` is set to exactly its expected text.
  [[nodiscard]] bool IsCI() const final;

  const SystemName Name;
  const std::vector<std::string> EnvVarsToDetect;
  const std::map<std::string, std::string> EnvValuesToDetect;

 protected:
  // The text of the variable `name`; empty when it is unset.
  [[nodiscard]] std::string get(std::string_view name) const;

 private:
  const LookupEnv lookup_;
};

}  // namespace kestro::util::ciutil::internal

#endif  // KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_BASE_CI_H_
