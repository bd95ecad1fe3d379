// The detectors of the services whose `DetectVars` reads the service's own variables. Each keeps
// the description and `IsCI` of `baseCI`; their constructors take the same arguments.
#ifndef KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_SYSTEMS_H_
#define KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_SYSTEMS_H_

#include "common/util/ciutil/internal/base_ci.h"

namespace kestro::util::ciutil::internal {

class BitbucketPipelinesCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class AzurePipelinesCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class BuildkiteCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class CircleCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class CodefreshCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

// Any service that describes itself through the KESTRO_CI_* variables.
class GenericCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class GitLabCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class JenkinsCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

class TravisCI final : public baseCI {
 public:
  using baseCI::baseCI;
  Vars DetectVars() const override;
};

}  // namespace kestro::util::ciutil::internal

#endif  // KESTRO_COMMON_UTIL_CIUTIL_INTERNAL_SYSTEMS_H_
