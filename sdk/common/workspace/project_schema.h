// The schema of project files, compiled at start-up.
//
// Example:
//   if (Error err = workspace::ProjectSchema().Validate(project)) {
//     return Errorf("project file is not valid: %w", err);
//   }
#ifndef KESTRO_COMMON_WORKSPACE_PROJECT_SCHEMA_H_
#define KESTRO_COMMON_WORKSPACE_PROJECT_SCHEMA_H_

#include <string_view>

#include "common/encoding/tree.h"
#include "common/util/result.h"
#include "common/workspace/jsonschema/schema.h"
#include "kestro_workspace_export.h"

namespace kestro::workspace {

// The address the project schema is compiled from.
inline constexpr std::string_view kProjectSchemaURL = "blob://project.json";

// The project schema's text (JSON Schema draft 2020-12): an object with the required
// properties "name" (letters, digits, hyphens, underscores and periods) and "runtime" (a name,
// or an object with a name and options), and the optional properties "description", "author",
// "website", "license", "main", "config", "stackConfigDir", "backend", "options", "template" and
// "plugins"; other properties are allowed.
KESTRO_WORKSPACE_EXPORT extern const std::string_view projectSchemaText;

// Answers kProjectSchemaURL from projectSchemaText; any other address goes to
// jsonschema::DefaultLoader.
[[nodiscard]] KESTRO_WORKSPACE_EXPORT Result<encoding::Tree> projectSchemaLoader(
    std::string_view url);

// Compiles the project schema from kProjectSchemaURL.
[[nodiscard]] KESTRO_WORKSPACE_EXPORT Result<jsonschema::Schema> compileProjectSchema();

// The project schema, compiled once.
// REQUIRES: workspace::Initialize() succeeded (a schema that does not compile is a contract
// failure here).
[[nodiscard]] KESTRO_WORKSPACE_EXPORT const jsonschema::Schema& ProjectSchema();

namespace internal {
// The result of compiling the project schema, computed on first use.
KESTRO_WORKSPACE_EXPORT const Result<jsonschema::Schema>& projectSchemaResult();
}  // namespace internal

}  // namespace kestro::workspace

#endif  // KESTRO_COMMON_WORKSPACE_PROJECT_SCHEMA_H_
