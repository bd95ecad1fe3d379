/*
 * Connects the two document encodings to the Marshaler interface and finds them by file extension.
 * The JSON side forwards to ParseJson and WriteJson, while the YAML side chooses between writing
 * afresh and editing the given text, and adds context to errors. Marshalers builds its table by
 * asking MarshalerFor about each entry of Exts, so a new extension has to be added in both places.
 */
#include "common/encoding/marshaler.h"

#include "common/encoding/internal/yaml_edit.h"
#include "common/encoding/internal/yaml_node.h"
#include "common/encoding/internal/yaml_writer.h"
#include "common/encoding/json.h"
#include "common/util/contract/contract.h"

namespace kestro::encoding {

const JsonMarshaler JSON;
const YamlMarshaler YAML;

namespace internal {
std::string ExceptionMessage(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}
}  // namespace internal

Result<std::string> JsonMarshaler::Marshal(const Tree& value, std::string_view) const {
  return WriteJson(value);
}

Result<Tree> JsonMarshaler::Unmarshal(std::string_view data) const { return ParseJson(data); }

Result<std::string> YamlMarshaler::Marshal(const Tree& value, std::string_view raw) const {
  Result<std::string> out =
      raw.empty() ? internal::WriteYaml(value) : internal::EditYaml(raw, value);
  if (!out.ok()) return Errorf("error marshaling value %#v: %w", Printed{value}, out.error());
  return out;
}

Result<Tree> YamlMarshaler::Unmarshal(std::string_view data) const {
  Result<internal::YamlDocument> doc = internal::ParseYaml(data);
  if (!doc.ok()) return Errorf("invalid YAML file: %w", doc.error());
  if (!doc->root) return Tree(nullptr);
  Result<Tree> tree = internal::ToTree(*doc->root);
  // A TypeError goes back unwrapped, as the document was readable YAML and only a value in it did
  // not fit.
  if (!tree.ok() && !tree.error().As<TypeError>()) {
    return Errorf("invalid YAML file: %w", tree.error());
  }
  return tree;
}

const Marshaler& MarshalerFor(std::string_view ext) {
  if (ext == ".json") return JSON;
  if (ext == ".yaml" || ext == ".yml") return YAML;
  util::contract::Failf("No marshaler available for extension '%s'", ext);
}

const std::map<std::string, const Marshaler*, std::less<>>& Marshalers() {
  // Built once, on the first call, and never freed, so references to the map stay valid even while
  // static objects are being destroyed at exit.
  static const auto* const marshalers = [] {
    auto* m = new std::map<std::string, const Marshaler*, std::less<>>();
    for (std::string_view ext : Exts) m->emplace(std::string(ext), &MarshalerFor(ext));
    return m;
  }();
  return *marshalers;
}

}  // namespace kestro::encoding
