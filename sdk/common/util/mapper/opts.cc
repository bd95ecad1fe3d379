/*
 * Supplies the tag lists used when an Opts list is empty, each built on first call and shared by
 * reference with every later caller.
 */
#include "common/util/mapper/opts.h"

namespace kestro::util::mapper {

const std::vector<std::string>& DefaultTags() {
  static const std::vector<std::string> tags{"json", "kestro"};
  return tags;
}

const std::vector<std::string>& DefaultOptionalTags() {
  static const std::vector<std::string> tags{"omitempty", "optional"};
  return tags;
}

const std::vector<std::string>& DefaultSkipTags() {
  static const std::vector<std::string> tags{"skip"};
  return tags;
}

}  // namespace kestro::util::mapper
