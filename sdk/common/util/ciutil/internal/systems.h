// The detectors of the services whose `DetectVars` reads the service's own variables. Each keeps
// the description and `IsCI` of `baseCI`; their constructors take the same arguments.
#ifndef KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_SYSTEMS_H_
#define KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_SYSTEMS_H_

#include "common/util/ciutil/internal/base_ci.h"
#include "kestro_ciutil_export.h"

namespace kestro::util::ciutil::internal {

class KESTRO_CIUTIL_EXPORT BitbucketPipelinesCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT AzurePipelinesCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT BuildkiteCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT CircleCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT CodefreshCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

// Any service that describes itself through the KESTRO_CI_* variables.
class KESTRO_CIUTIL_EXPORT GenericCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT GitLabCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT JenkinsCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class KESTRO_CIUTIL_EXPORT TravisCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

}  // namespace kestro::util::ciutil::internal

#endif  // KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_SYSTEMS_H_
