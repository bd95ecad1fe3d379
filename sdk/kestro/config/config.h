// Configuration access for the program body.
//
// The engine passes the stack's configuration as a flat map of strings keyed by full keys (a
// namespace, ":", and a name); the program's own settings live in the namespace of the project.
// These functions accept a short key and add the project's namespace to it; a key with a ":"
// anywhere is taken as already full. (`Context::GetConfig` looks up exactly the key it is given.)
//
// Example, in project proj with {proj:region = us-west-2}:
//   std::string region = kestro::config::Require(ctx, "region");      // "us-west-2"
//   std::string same = kestro::config::Require(ctx, "proj:region");   // "us-west-2"
//   kestro::config::Require(ctx, "profile");  // throws MissingConfigError, ending the body
#ifndef KESTRO_KESTRO_CONFIG_CONFIG_H_
#define KESTRO_KESTRO_CONFIG_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>

#include "kestro/config/missing_config_error.h"
#include "kestro/context.h"
#include "kestro_runtime_export.h"

namespace kestro::config {

// The value of a required setting. A present value is returned even when it is empty.
// A missing one throws MissingConfigError with "Missing required configuration variable
// '<key>'\n\tplease set a value using the command `kestro config set <key> <value>`": the error
// ends the body, and the run driver reports it as the body's error. Call it from the task that
// runs the body (elsewhere the exception is caught like any other: an applier's is turned into
// a rejection).
KESTRO_RUNTIME_EXPORT std::string Require(const Context& ctx, std::string_view key);

// The value under ensureKey(key), or nothing.
KESTRO_RUNTIME_EXPORT std::optional<std::string> get(const Context& ctx, std::string_view key);

// As Require; with `secret` the command in the message reads `kestro config set --secret <key>
// <value>`.
KESTRO_RUNTIME_EXPORT std::string require(const Context& ctx, std::string_view key, bool secret);

// `key` when it contains a ":", else the project name, ":", and `key`.
KESTRO_RUNTIME_EXPORT std::string ensureKey(const Context& ctx, std::string_view key);

}  // namespace kestro::config

#endif  // KESTRO_KESTRO_CONFIG_CONFIG_H_
