/*
 * Reads, exports, imports and lists the stack states in a project's directory storage. Only
 * reading the outputs decrypts secrets; export and import pass the state text through unchanged.
 */
#include "engine/state/stack_tools.h"

#include "engine/providers/properties.h"
#include "engine/state/snapshot.h"
#include "engine/state/storage.h"

namespace kestro::engine {

Result<StackOutputs> ReadStackOutputs(const std::filesystem::path& project_dir,
                                      const std::string& stack, const SecretsCrypter& crypter) {
  auto storage = NewDirectoryStorage(project_dir);
  Result<std::optional<std::string>> text = storage->Read(stack);
  if (!text.ok()) return text.error();
  StackOutputs outs;
  // No state is a success with no outputs here, whereas `ExportStack` reports it as an error.
  if (!text->has_value()) return outs;
  Result<Snapshot> snapshot = DecodeSnapshot(**text, &crypter);
  if (!snapshot.ok()) return snapshot.error();
  for (const ResourceRecord& r : snapshot->resources) {
    if (r.type != kStackType || !r.parent.empty()) continue;
    for (auto it = r.outputs.begin(); it != r.outputs.end(); ++it) {
      // Asked before revealing, while the value still carries its secret marks. A secret anywhere
      // inside marks the whole output.
      if (ContainsSecrets(it.value())) outs.secret.insert(it.key());
      outs.values[it.key()] = RevealSecrets(it.value());
    }
  }
  return outs;
}

Result<std::string> ExportStack(const std::filesystem::path& project_dir,
                                const std::string& stack) {
  auto storage = NewDirectoryStorage(project_dir);
  Result<std::optional<std::string>> text = storage->Read(stack);
  if (!text.ok()) return text.error();
  if (!text->has_value()) return Errorf("the stack %q has no state", stack);
  return **std::move(text);
}

Error ImportStack(const std::filesystem::path& project_dir, const std::string& stack,
                  std::string_view text) {
  // Decoded only to be checked, without a crypter, so importing needs no key and does not test
  // whether the secrets decrypt.
  Result<Snapshot> snapshot = DecodeSnapshot(text, nullptr);
  if (!snapshot.ok()) return Errorf("importing the state of %q: %w", stack, snapshot.error());
  if (Error err = CheckSnapshot(*snapshot)) {
    return Errorf("importing the state of %q: %w", stack, err);
  }
  auto storage = NewDirectoryStorage(project_dir);
  // Held by `lock` until the function returns, so it covers the write.
  Result<std::unique_ptr<StackLock>> lock = storage->Lock(stack);
  if (!lock.ok()) return lock.error();
  // Writes the given text, not a re-encoding, so fields that `ResourceRecord` lacks survive.
  return storage->Write(stack, text);
}

Result<std::vector<std::string>> ListStacks(const std::filesystem::path& project_dir) {
  return NewDirectoryStorage(project_dir)->List();
}

}  // namespace kestro::engine
