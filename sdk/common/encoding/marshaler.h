// Marshalers: the encodings of project files, by file extension.
//
// A `Marshaler` turns a value into the bytes of a document and back. `JSON` and `YAML` are the
// two encodings; `Exts` lists the project-file extensions in the order they are looked for, and
// `Marshalers()` maps each to its marshaler.
//
// Example:
//   const encoding::Marshaler& m = *encoding::Marshalers().at(".yaml");
//   kestro::Result<encoding::Tree> project = m.Unmarshal(bytes);
//   if (!project.ok()) return project.error();
//   (*project)["description"] = "my project";
//   kestro::Result<std::string> text = m.Marshal(*project, /*raw=*/bytes);  // keeps comments
//
// Typed values convert through nlohmann's `to_json`/`from_json` with `MarshalValue` and
// `UnmarshalValue`.
#ifndef KESTRO_COMMON_ENCODING_MARSHALER_H_
#define KESTRO_COMMON_ENCODING_MARSHALER_H_

#include <array>
#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "common/encoding/tree.h"
#include "common/encoding/type_error.h"
#include "common/util/result.h"
#include "kestro_encoding_export.h"

namespace kestro::encoding {

// An encoding of documents. Implementations are stateless and safe to use from any thread.
class Marshaler {
 public:
  virtual ~Marshaler() = default;

  // The bytes of a document holding `value`. `raw` is the text of the document that `value` was
  // read from, or empty; an encoding that can edit documents in place uses it to keep their
  // comments and styles.
  [[nodiscard]] virtual Result<std::string> Marshal(const Tree& value,
                                                    std::string_view raw) const = 0;
  [[nodiscard]] Result<std::string> Marshal(const Tree& value) const { return Marshal(value, {}); }

  // The value of the document `data`.
  [[nodiscard]] virtual Result<Tree> Unmarshal(std::string_view data) const = 0;
};

// JSON: `Marshal` writes the value indented by four spaces, HTML characters unescaped, ending in
// a line feed (the raw text is not used); `Unmarshal` reads one JSON value.
class KESTRO_ENCODING_EXPORT JsonMarshaler final : public Marshaler {
 public:
  // Marshal(value): the document of `value` written afresh (no raw text).
  using Marshaler::Marshal;
  [[nodiscard]] Result<std::string> Marshal(const Tree& value, std::string_view raw) const override;
  [[nodiscard]] Result<Tree> Unmarshal(std::string_view data) const override;
};

// YAML: `Marshal` with a non-empty raw text edits that document in place (see
// internal/yaml_edit.h), keeping its comments and styles; otherwise it writes the value in block
// style indented by two spaces. Its failure is "error marshaling value %#v: %w".
// `Unmarshal` reads the first document of the stream (an empty stream is null); a TypeError is
// returned unchanged, any other failure as "invalid YAML file: %w". Mapping keys are the keys'
// text; merge keys ("<<") are ordinary keys.
class KESTRO_ENCODING_EXPORT YamlMarshaler final : public Marshaler {
 public:
  // Marshal(value): the document of `value` written afresh (no raw text).
  using Marshaler::Marshal;
  [[nodiscard]] Result<std::string> Marshal(const Tree& value, std::string_view raw) const override;
  [[nodiscard]] Result<Tree> Unmarshal(std::string_view data) const override;
};

// The two encodings.
KESTRO_ENCODING_EXPORT extern const JsonMarshaler JSON;
KESTRO_ENCODING_EXPORT extern const YamlMarshaler YAML;

// The project-file extensions, in the order they are looked for.
inline constexpr std::array<std::string_view, 3> Exts = {".json", ".yaml", ".yml"};

// The marshaler of each extension of `Exts`, entered in the order of `Exts` the first time it is
// asked for (start-up asks for it). An extension without a marshaler is the contract failure
// "No marshaler available for extension '%s'".
[[nodiscard]] KESTRO_ENCODING_EXPORT const std::map<std::string, const Marshaler*, std::less<>>&
Marshalers();

// The marshaler of the extension `ext` of `Exts`.
// REQUIRES: `ext` is one of `Exts`; any other is the contract failure above.
[[nodiscard]] KESTRO_ENCODING_EXPORT const Marshaler& MarshalerFor(std::string_view ext);

// `value` converted with nlohmann's `to_json` and marshaled. `raw` as for Marshaler::Marshal.
template <class T>
[[nodiscard]] Result<std::string> MarshalValue(const Marshaler& m, const T& value,
                                               std::string_view raw = {});

// The document `data` unmarshaled and converted into `*out` with nlohmann's `from_json`. A value
// of the wrong type for `T` is a TypeError.
template <class T>
[[nodiscard]] Error UnmarshalValue(const Marshaler& m, std::string_view data, T* out);

// ----------------------------------------------------------------------------------------------
// Implementation details.

namespace internal {
// nlohmann's message without its "[json.exception.<kind>.<id>] " prefix.
KESTRO_ENCODING_EXPORT std::string ExceptionMessage(const std::exception& e);
}  // namespace internal

template <class T>
Result<std::string> MarshalValue(const Marshaler& m, const T& value, std::string_view raw) {
  Tree tree;
  try {
    tree = value;
  } catch (const std::exception& e) {
    return NewTypeError(internal::ExceptionMessage(e));
  }
  return m.Marshal(tree, raw);
}

template <class T>
Error UnmarshalValue(const Marshaler& m, std::string_view data, T* out) {
  Result<Tree> tree = m.Unmarshal(data);
  if (!tree.ok()) return tree.error();
  try {
    *out = tree->template get<T>();
  } catch (const std::exception& e) {
    return NewTypeError(internal::ExceptionMessage(e));
  }
  return Error();
}

}  // namespace kestro::encoding

#endif  // KESTRO_COMMON_ENCODING_MARSHALER_H_
