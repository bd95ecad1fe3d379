// The optional accessors of the asset and archive records.
#ifndef KESTRO_COMMON_RESOURCE_INTERNAL_PRESENT_FIELD_H_
#define KESTRO_COMMON_RESOURCE_INTERNAL_PRESENT_FIELD_H_

#include <optional>
#include <string>

namespace kestro::resource::internal {

// `value` when the record's kind says the field is `present`, nothing otherwise.
inline std::optional<std::string> PresentField(bool present, const std::string& value) {
  if (!present) return std::nullopt;
  return value;
}

}  // namespace kestro::resource::internal

#endif  // KESTRO_COMMON_RESOURCE_INTERNAL_PRESENT_FIELD_H_
