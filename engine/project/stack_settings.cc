/*
 * Loads, edits and saves a stack's settings file. Load parses the file into a tree and also fills
 * a flat map of configuration values; Set and Remove change both together, so lookups and the
 * saved document agree. Save merges the tree into the text last read or saved, and Resolve builds
 * the clear values from the map, leaving the settings as they are.
 */
#include "engine/project/stack_settings.h"

#include <system_error>

#include "common/encoding/marshaler.h"
#include "engine/project/files.h"
#include "engine/secrets/crypter.h"

namespace kestro::engine::project {
namespace {

constexpr char kConfig[] = "config";
constexpr char kSecure[] = "secure";

// Taking an unsigned char matters: bytes of 0x80 and above, as in UTF-8 text, compare as large
// values and pass, while the space, the control characters and DEL do not.
bool IsKeyChar(unsigned char c) { return c > ' ' && c != 0x7f; }

}  // namespace

Result<std::string> FullKey(std::string_view project, std::string_view key) {
  std::string full = key.find(':') == std::string_view::npos
                         ? std::string(project) + ":" + std::string(key)
                         : std::string(key);
  // `full` holds a colon by now, and the first one ends the namespace. For "x:" the colon is at 1
  // and the size is 2, so 1 + 1 < 2 fails. An empty key in project "bucket" becomes "bucket:" and
  // fails the same way.
  const size_t colon = full.find(':');
  bool ok = colon != 0 && colon + 1 < full.size();
  for (unsigned char c : full) ok = ok && IsKeyChar(c);
  if (!ok) {
    return Errorf("invalid configuration key %q: expected a name or namespace:name",
                  std::string(key));
  }
  return full;
}

Result<std::filesystem::path> StackSettings::PathOf(const Project& project,
                                                    std::string_view stack) {
  if (!secrets::IsSafeName(stack)) {
    return Errorf("invalid stack name %q: use letters, digits, \"-\", \"_\" and \".\"",
                  std::string(stack));
  }
  return project.stack_config_dir / ("Kestro." + std::string(stack) + ".yaml");
}

Result<StackSettings> StackSettings::Load(const Project& project, std::string_view stack) {
  Result<std::filesystem::path> path = PathOf(project, stack);
  if (!path.ok()) return path.error();
  StackSettings settings;
  settings.path_ = *path;
  // An empty mapping, not null, so that Set and Save also work for a stack without a file.
  settings.tree_ = encoding::Tree::object();
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return settings;

  Result<std::string> text = ReadFile(*path);
  if (!text.ok()) return text.error();
  Result<encoding::Tree> tree = encoding::YAML.Unmarshal(*text);
  if (!tree.ok()) return Errorf("%s: %w", path->string(), tree.error());
  // A document that parses as null counts as an empty mapping. Its text is still kept in `raw_`
  // for Save.
  if (tree->is_null()) *tree = encoding::Tree::object();
  if (!tree->is_object()) return Errorf("%s: expected a mapping", path->string());
  settings.exists_ = true;
  settings.raw_ = std::move(*text);
  settings.tree_ = std::move(*tree);

  auto config = settings.tree_.find(kConfig);
  if (config == settings.tree_.end() || config->is_null()) return settings;
  if (!config->is_object()) return Errorf("%s: config must be a mapping", path->string());
  for (const auto& [key, value] : config->items()) {
    Result<std::string> full = FullKey(project.name, key);
    if (!full.ok()) return Errorf("%s: %w", path->string(), full.error());
    // FullKey serves as a check here, not a repair: "region" would become "bucket:region", so it
    // is refused. Keys in `config_` therefore match those in the tree exactly, which Set and
    // Remove rely on.
    if (*full != key) {
      return Errorf("%s: the key %q needs its namespace (%q)", path->string(), key, *full);
    }
    ConfigValue entry;
    if (value.is_string()) {
      entry.value = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
      // Scalars are kept as text, so an unquoted true becomes "true" and 8080 becomes "8080".
      entry.value = value.dump();
    } else if (value.is_null()) {
      entry.value = "";
    } else if (value.is_object() && value.size() == 1 && value.contains(kSecure) &&
               value[kSecure].is_string()) {
      entry.value = value[kSecure].get<std::string>();
      entry.secret = true;
    } else {
      return Errorf("%s: the value of %q must be a scalar or a mapping with \"secure\"",
                    path->string(), key);
    }
    settings.config_[key] = std::move(entry);
  }
  return settings;
}

void StackSettings::Set(const std::string& key, ConfigValue value) {
  encoding::Tree& config = tree_[kConfig];
  // Load accepts a missing or null "config", so the mapping may have to be made here.
  if (!config.is_object()) config = encoding::Tree::object();
  // The tree is updated first because the next line moves `value` away.
  config[key] = value.secret ? encoding::Tree{{kSecure, value.value}} : encoding::Tree(value.value);
  config_[key] = std::move(value);
}

bool StackSettings::Remove(const std::string& key) {
  // A key found in `config_` is also in the tree, so past this line "config" is known to be a
  // mapping.
  if (config_.erase(key) == 0) return false;
  tree_[kConfig].erase(key);
  return true;
}

Error StackSettings::Save() {
  Result<std::string> text = encoding::YAML.Marshal(tree_, raw_);
  if (!text.ok()) return text.error();
  if (!text->empty() && text->back() != '\n') text->push_back('\n');
  if (Error err = WriteFileAtomic(path_, *text)) return err;
  // The saved text becomes the base of the next Save. This waits for the write to succeed, so
  // after a failure `raw_` and `exists_` are unchanged.
  raw_ = std::move(*text);
  exists_ = true;
  return Error();
}

Result<ResolvedConfig> StackSettings::Resolve(const SecretsCrypter& crypter) const {
  ResolvedConfig resolved;
  for (const auto& [key, entry] : config_) {
    if (!entry.secret) {
      resolved.values[key] = entry.value;
      continue;
    }
    Result<std::string> plain = crypter.Decrypt(entry.value);
    // One secret that cannot be decrypted fails the whole call, so the caller gets no partial
    // configuration.
    if (!plain.ok()) return Errorf("%s: the secret %q: %w", path_.string(), key, plain.error());
    resolved.values[key] = std::move(*plain);
    resolved.secret_keys.insert(key);
  }
  return resolved;
}

}  // namespace kestro::engine::project
