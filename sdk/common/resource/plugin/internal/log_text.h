// The text of a property value in the verbose log lines of the wire encoding.
#ifndef KESTRO_COMMON_RESOURCE_PLUGIN_INTERNAL_LOG_TEXT_H_
#define KESTRO_COMMON_RESOURCE_PLUGIN_INTERNAL_LOG_TEXT_H_

#include <string>

#include "common/resource/property_value.h"
#include "common/util/sprintf.h"

namespace kestro::resource::plugin::internal {

// `v`'s String form, or the secret placeholder when `v` lies beneath a secret: the members of a
// secret's object are logged one by one, and String can only hide a value it knows is secret.
inline std::string LogText(const PropertyValue& v, bool beneath_secret) {
  return beneath_secret ? Sprintf("{%v}", kSecretPlaceholder) : v.String();
}

}  // namespace kestro::resource::plugin::internal

#endif  // KESTRO_COMMON_RESOURCE_PLUGIN_INTERNAL_LOG_TEXT_H_
