/*
 * Expands a key to its full form, looks up exactly that key in the context and returns the value,
 * nothing, or an exception. All lookups pass through `get`, so the optional and required forms
 * share one key rule.
 */
#include "kestro/config/config.h"

#include "common/util/errors.h"

namespace kestro::config {

std::string ensureKey(const Context& ctx, std::string_view key) {
  if (key.find(':') != std::string_view::npos) return std::string(key);
  std::string full = ctx.Project();
  full += ':';
  full += key;
  return full;
}

std::optional<std::string> get(const Context& ctx, std::string_view key) {
  return ctx.GetConfig(ensureKey(ctx, key));
}

std::string require(const Context& ctx, std::string_view key, bool secret) {
  if (std::optional<std::string> value = get(ctx, key)) return *std::move(value);
  // Reports the key as the caller wrote it, `profile` and not `proj:profile`.
  throw MissingConfigError(
      std::string(key),
      Errorf("Missing required configuration variable '%s'\n\tplease set a value using the "
             "command `kestro config set%s%s <value>`",
             key, secret ? " --secret " : " ", key));
}

std::string Require(const Context& ctx, std::string_view key) {
  return require(ctx, key, /*secret=*/false);
}

}  // namespace kestro::config
