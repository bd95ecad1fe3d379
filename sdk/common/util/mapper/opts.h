// The options of the record mapper.
#ifndef KESTRO_COMMON_UTIL_MAPPER_OPTS_H_
#define KESTRO_COMMON_UTIL_MAPPER_OPTS_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/types/type.h"
#include "common/types/value.h"
#include "common/util/result.h"
#include "kestro_mapper_export.h"

namespace kestro::util::mapper {

// A decoding hook: builds a value of its type from a plain value.
using Decoder = std::function<Result<Value>(const Value& plain)>;
// Decoding hooks by the type they produce.
using Decoders = std::map<const Type*, Decoder>;

// The options of a Mapper; each empty or false member takes its default.
struct Opts {
  // Tag names whose values name a field, in the order they are read; empty means
  // DefaultTags() ("json", "kestro").
  std::vector<std::string> Tags{};
  // Tag parts that mark a field optional; empty means DefaultOptionalTags() ("omitempty",
  // "optional").
  std::vector<std::string> OptionalTags{};
  // Tag parts that mark a field skipped; empty means DefaultSkipTags() ("skip").
  std::vector<std::string> SkipTags{};
  // Decoding hooks. Encoding never consults them.
  Decoders CustomDecoders{};
  // Do not report required fields that have no value.
  bool IgnoreMissing = false;
  // Do not report unrecognised keys when decoding. Encoding never consults it.
  bool IgnoreUnrecognized = false;
};

// {"json", "kestro"}: the tags read when Opts::Tags is empty.
KESTRO_MAPPER_EXPORT const std::vector<std::string>& DefaultTags();
KESTRO_MAPPER_EXPORT const std::vector<std::string>& DefaultOptionalTags();
KESTRO_MAPPER_EXPORT const std::vector<std::string>& DefaultSkipTags();

}  // namespace kestro::util::mapper

#endif  // KESTRO_COMMON_UTIL_MAPPER_OPTS_H_
