/*
 * Provides the two stores: the process environment, read through getenv at each call, and a fixed
 * map that tells unset from empty.
 */
#include "common/env/store.h"

#include <cstdlib>

namespace kestro::env {
namespace {

class ProcessStore final : public Store {
 public:
  std::optional<std::string> Raw(std::string_view full_name) const override {
    // getenv needs a terminated name; a name with an embedded NUL can never be set.
    const std::string name(full_name);
    // Without this check c_str() would end at the NUL, and a lookup of "PATH\0X" would answer with
    // the text of PATH.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) return std::nullopt;
    // Copied, since a later setenv may overwrite what getenv returned.
    return std::string(text);
  }
};

}  // namespace

const Store& Global() {
  // Never destroyed, so flags can still be read from destructors that run at exit.
  static const ProcessStore* const store = new ProcessStore();
  return *store;
}

MapStore::MapStore(std::initializer_list<std::pair<std::string, std::string>> vars) {
  for (const auto& [name, text] : vars) Set(name, text);
}

void MapStore::Set(std::string full_name, std::string text) {
  vars_.insert_or_assign(std::move(full_name), std::move(text));
}

std::optional<std::string> MapStore::Raw(std::string_view full_name) const {
  auto it = vars_.find(full_name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestro::env
