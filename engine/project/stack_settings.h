// A stack's settings file, `Kestro.<stack>.yaml`: the stack's configuration.
//
// The file holds one mapping, "config", from full keys ("bucket:region") to values. A plain value
// is a scalar; a secret is a mapping with the single key "secure" whose value is the ciphertext
// of the stack's crypter, so the file never holds a secret in the clear:
//
//   config:
//     # The profile of the emulated account.
//     bucket:profile: default
//     bucket:token:
//       secure: 3q2+7w...
//
// `Save` edits the file's text in place, so its comments and layout stay as the user wrote them.
//
// Example:
//   Result<StackSettings> settings = StackSettings::Load(project, "dev");
//   settings->Set("bucket:region", {.value = "eu-west-1"});
//   if (Error err = settings->Save()) ...
#ifndef KESTRO_ENGINE_PROJECT_STACK_SETTINGS_H_
#define KESTRO_ENGINE_PROJECT_STACK_SETTINGS_H_

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "engine/deploy/deployment.h"
#include "engine/project/project.h"
#include "kestro_project_export.h"

namespace kestro::engine::project {

// The full key of `key` in project `project`: a key without ":" gets the project's name and ":"
// in front; a key with one is taken as it is. Fails on keys with an empty namespace or name, or
// with whitespace or control characters.
[[nodiscard]] KESTRO_PROJECT_EXPORT Result<std::string> FullKey(std::string_view project,
                                                                std::string_view key);

// One configuration value as the file holds it.
struct ConfigValue {
  std::string value;  // the text of a plain value; the ciphertext of a secret
  bool secret = false;
};

// The stack's configuration in the clear, as the program receives it.
struct ResolvedConfig {
  std::map<std::string, std::string> values;
  std::set<std::string> secret_keys;
};

class KESTRO_PROJECT_EXPORT StackSettings {
 public:
  // The settings file of `stack`: `<stack_config_dir>/Kestro.<stack>.yaml`.
  // Fails when the stack's name cannot name a file (secrets::IsSafeName).
  [[nodiscard]] static Result<std::filesystem::path> PathOf(const Project& project,
                                                            std::string_view stack);

  // Reads the settings of `stack`; a stack without a settings file has no configuration (and
  // `exists()` is false). Fails on a file that is not valid YAML or not of the shape above.
  [[nodiscard]] static Result<StackSettings> Load(const Project& project, std::string_view stack);

  const std::filesystem::path& path() const { return path_; }
  bool exists() const { return exists_; }
  const std::map<std::string, ConfigValue>& config() const { return config_; }

  // Sets or removes the value of a full key (see FullKey). Nothing is written until Save.
  void Set(const std::string& key, ConfigValue value);
  // Whether the key was there.
  bool Remove(const std::string& key);

  // Writes the file, editing its previous text in place (comments and layout are kept), or
  // creating it.
  [[nodiscard]] Error Save();

  // Every value in the clear: secrets decrypted with `crypter`.
  [[nodiscard]] Result<ResolvedConfig> Resolve(const SecretsCrypter& crypter) const;

 private:
  std::filesystem::path path_;
  bool exists_ = false;
  std::string raw_;      // the file's text as read (or as last saved)
  encoding::Tree tree_;  // the whole document; its "config" mirrors config_
  std::map<std::string, ConfigValue> config_;
};

}  // namespace kestro::engine::project

#endif  // KESTRO_ENGINE_PROJECT_STACK_SETTINGS_H_
