// A validator of JSON Schema draft 2020-12, for the keywords the project schema uses.
//
// A `Compiler` loads schema documents through a `Loader`, compiles them into an immutable
// `Schema`, and `Schema::Validate` checks an instance against it.
//
// Keywords, by what the compiler does with them:
//
//   applied      $ref, $defs, type, enum, properties, patternProperties, additionalProperties,
//                required, items (the 2020-12 single-schema form), pattern (RE2 syntax,
//                unanchored; also for patternProperties), minLength and maxLength (in code
//                points), oneOf, and the boolean schemas true and false.
//   checked      $schema: absent, or "https://json-schema.org/draft/2020-12/schema" (with or
//                without a trailing "#"); any other dialect is refused.
//                $id: only at a document's root, where it names the document and sets the base
//                that relative references resolve against.
//   annotations  $comment, title, description, default, examples, deprecated, readOnly,
//                writeOnly, format (2020-12 makes format an annotation by default),
//                contentEncoding, contentMediaType, contentSchema: read and ignored.
//   refused      every other 2020-12 keyword ($anchor, $dynamicRef, $dynamicAnchor, $vocabulary,
//                allOf, anyOf, not, if, then, else, dependentSchemas, prefixItems, contains,
//                propertyNames, unevaluatedItems, unevaluatedProperties, const, multipleOf,
//                maximum, exclusiveMaximum, minimum, exclusiveMinimum, maxItems, minItems,
//                uniqueItems, maxContains, minContains,
//                maxProperties, minProperties, dependentRequired): compiling a schema that uses
//                one fails, so a schema never passes silently on a keyword not enforced.
//   ignored      keywords 2020-12 does not define (other drafts' "definitions", "dependencies",
//                "additionalItems", and any extension), as the draft prescribes for unknown
//                keywords; JSON pointers may still reach into them through $ref.
//
// References: a $ref resolves against its document's base; its fragment must be empty or a JSON
// pointer (anchors are refused). Relative references replace the last path segment of the base;
// dot segments are not normalised.
//
// Bounds: schema documents nest at most kMaxDepth deep (tree.h); an evaluation that nests deeper
// than kMaxEvaluationDepth (a $ref cycle that consumes nothing of the instance, or a hostile
// instance) fails with an error instead of exhausting the stack.
//
// Example:
//   jsonschema::Compiler compiler([](std::string_view url) -> Result<encoding::Tree> {...});
//   Result<jsonschema::Schema> schema = compiler.Compile("blob://project.json");
//   if (!schema.ok()) return schema.error();
//   if (Error err = schema->Validate(project)) ...  // err.As<jsonschema::ValidationError>()
#ifndef KESTRO_COMMON_WORKSPACE_JSONSCHEMA_SCHEMA_H_
#define KESTRO_COMMON_WORKSPACE_JSONSCHEMA_SCHEMA_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/encoding/tree.h"
#include "common/util/errors.h"
#include "common/util/result.h"
#include "kestro_workspace_export.h"

namespace kestro::workspace::jsonschema {

// The deepest nesting of schema applications one validation may reach.
inline constexpr int kMaxEvaluationDepth = 1024;

// The dialect this validator speaks.
inline constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

// Gives the schema document at an absolute address (without its fragment).
using Loader = std::function<Result<encoding::Tree>(std::string_view url)>;

// The library's own loader: it reaches no file and no network, so it refuses every address with
// "loading %q: no schema is known at this address".
[[nodiscard]] KESTRO_WORKSPACE_EXPORT Result<encoding::Tree> DefaultLoader(std::string_view url);

// One way an instance fails a schema.
struct Violation {
  std::string instance_location;  // a JSON pointer into the instance ("" for the whole)
  std::string keyword_location;   // the absolute address of the failing keyword
  // What is wrong, in words.
  std::string message;
};

// The error of an instance that does not validate; its message lists the violations, each as
// "<instance location>: <message>", separated by "; ".
class KESTRO_WORKSPACE_EXPORT ValidationError final : public ErrorDetail {
 public:
  // The error listing `violations`, in order.
  explicit ValidationError(std::vector<Violation> violations);
  // The violations, in order.
  const std::vector<Violation>& violations() const { return violations_; }
  std::string_view type_name() const override { return "*jsonschema.ValidationError"; }

 private:
  static std::string Describe(const std::vector<Violation>& violations);
  std::vector<Violation> violations_;
};

namespace internal {
struct CompiledSet;
struct Node;
}  // namespace internal

// A compiled schema. Copies share the compiled form; it is immutable and safe to use from any
// thread.
class KESTRO_WORKSPACE_EXPORT Schema {
 public:
  // Success when `instance` is valid; a ValidationError detail when it is not; another error
  // when the evaluation nests too deeply.
  [[nodiscard]] Error Validate(const encoding::Tree& instance) const;

  // The absolute address the schema was compiled from.
  const std::string& location() const;

 private:
  friend class Compiler;
  Schema(std::shared_ptr<const internal::CompiledSet> set, const internal::Node* root)
      : set_(std::move(set)), root_(root) {}

  std::shared_ptr<const internal::CompiledSet> set_;
  const internal::Node* root_;
};

// Compiles schemas. Not safe for concurrent use; the schemas it gives are.
class KESTRO_WORKSPACE_EXPORT Compiler {
 public:
  // A compiler that loads documents with `loader`.
  explicit Compiler(Loader loader = DefaultLoader);
  ~Compiler();
  // Not copyable.
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Loads the document at `url` (with an optional JSON-pointer fragment), and every document
  // its references reach, and compiles the schema there. Fails when a document cannot be loaded,
  // is not a valid schema, or uses a keyword this validator refuses.
  [[nodiscard]] Result<Schema> Compile(std::string_view url);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::workspace::jsonschema

#endif  // KESTRO_COMMON_WORKSPACE_JSONSCHEMA_SCHEMA_H_
