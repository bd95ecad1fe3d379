/*
 * Compiles the built-in schema, then takes sample project files from YAML text to tree to
 * validation and compares the exact error messages.
 */
#include "common/workspace/project_schema.h"

#include <gtest/gtest.h>

#include "common/encoding/marshaler.h"

namespace kestro::workspace {
namespace {

using encoding::Tree;

TEST(ProjectSchemaTest, CompilesFromTheBuiltInText) {
  Result<jsonschema::Schema> schema = compileProjectSchema();
  ASSERT_TRUE(schema.ok()) << schema.error().Message();
  // The location is the schema's address with an empty fragment, which means the document's root.
  EXPECT_EQ(schema->location(), "blob://project.json#");
  // This address is not the built-in one, so the error comes from the default loader.
  Result<Tree> other = projectSchemaLoader("https://example.com/schema.json");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Message(),
            "loading \"https://example.com/schema.json\": no schema is known at this address");
}

TEST(ProjectSchemaTest, ValidatesProjectFiles) {
  struct Case {
    std::string_view yaml;
    std::string_view error;  // empty when valid
  };
  // Errors start with the path of the offending value, "/" being the root. An empty name is
  // present, so it fails the pattern, whose "+" needs one character, and not the required check.
  // The runtime {options: {}} fails both branches: it is no string and has no name.
  const Case cases[] = {
      {"name: my-app_1.0\nruntime: nodejs\n", ""},
      {"name: web\nruntime:\n  name: python\n  options: {virtualenv: venv}\ndescription: A site\n"
       "config:\n  region: us-east-1\n  size:\n    type: integer\n    default: 3\n"
       "plugins:\n  providers:\n    - name: aws\n      path: ../aws\nextra: allowed\n",
       ""},
      {"runtime: nodejs\n", "/: missing property \"name\""},
      {"name: web\n", "/: missing property \"runtime\""},
      {"name: my app\nruntime: nodejs\n", "/name: does not match pattern \"^[A-Za-z0-9_.-]+$\""},
      {"name: ''\nruntime: nodejs\n", "/name: does not match pattern \"^[A-Za-z0-9_.-]+$\""},
      {"name: web\nruntime: {options: {}}\n", "/runtime: does not match any schema of oneOf"},
      {"name: web\nruntime: nodejs\ndescription: [1]\n",
       "/description: got array, want null or string"},
      {"name: web\nruntime: nodejs\nplugins:\n  providers:\n    - path: x\n",
       "/plugins/providers/0: missing property \"name\""},
      {"name: web\nruntime: nodejs\noptions: {refresh: never}\n",
       "/options/refresh: value is not one of the allowed values"},
      {"[1, 2]\n", "/: got array, want object"},
  };
  for (const Case& c : cases) {
    Result<Tree> project = encoding::YAML.Unmarshal(c.yaml);
    // Stops the whole test, later cases included, because the tree is dereferenced next.
    ASSERT_TRUE(project.ok()) << project.error().Message();
    Error err = ProjectSchema().Validate(*project);
    // An Error that tests false means valid and is compared as the empty string.
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.yaml;
  }
}

}  // namespace
}  // namespace kestro::workspace
