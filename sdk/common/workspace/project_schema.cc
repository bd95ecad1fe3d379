/*
 * Holds the JSON Schema of project files as text and turns it into a compiled schema. The compiler
 * starts from an address, and the loader it is given answers that address from the built-in text
 * and passes others on. The outcome, success or failure, is kept in a function-local static, so
 * compilation runs once; the public accessor checks that outcome before handing out the schema
 * inside it.
 */
#include "common/workspace/project_schema.h"

#include "common/encoding/json.h"
#include "common/util/contract/contract.h"

namespace kestro::workspace {

// "$id" equals kProjectSchemaURL, so change the two together. The branches of each oneOf are told
// apart by type, so a value cannot match two: a runtime is a string or an object, and a
// configValue that is an object is judged only as a declaration, because the first branch leaves
// "object" out. For example, "us-east-1" takes the first branch and {type: integer, default: 3}
// the second. The optional top-level properties also accept null, so a key left blank passes;
// "name" and "runtime" do not. The header's extern declaration gives this const external linkage.
const std::string_view projectSchemaText = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "blob://project.json",
  "title": "Project file",
  "description": "The project file of a deployment program.",
  "type": "object",
  "properties": {
    "name": {
      "description": "The project's name: letters, digits, hyphens, underscores and periods.",
      "type": "string",
      "pattern": "^[A-Za-z0-9_.-]+$"
    },
    "runtime": {
      "description": "The language runtime that runs the program.",
      "oneOf": [
        {"title": "Name", "type": "string", "minLength": 1},
        {
          "title": "Name and options",
          "type": "object",
          "properties": {
            "name": {"type": "string", "minLength": 1},
            "options": {"type": "object"}
          },
          "required": ["name"],
          "additionalProperties": false
        }
      ]
    },
    "description": {"description": "What the project is.", "type": ["string", "null"]},
    "author": {"description": "Who wrote the project.", "type": ["string", "null"]},
    "website": {"description": "The project's web site.", "type": ["string", "null"]},
    "license": {"description": "The project's license.", "type": ["string", "null"]},
    "main": {
      "description": "The program's entry point, a path relative to the project file.",
      "type": ["string", "null"]
    },
    "config": {
      "description": "Configuration keys with their declarations or values.",
      "type": ["object", "null"],
      "additionalProperties": {"$ref": "#/$defs/configValue"}
    },
    "stackConfigDir": {
      "description": "The directory that holds the stacks' configuration files.",
      "type": ["string", "null"]
    },
    "backend": {
      "description": "Where the project's state is kept.",
      "type": ["object", "null"],
      "properties": {"url": {"type": ["string", "null"], "format": "uri"}}
    },
    "options": {
      "description": "Options of the tool chain.",
      "type": ["object", "null"],
      "properties": {"refresh": {"type": "string", "enum": ["always"]}}
    },
    "template": {
      "description": "What a project made from this one as a template asks for.",
      "type": ["object", "null"],
      "properties": {
        "displayName": {"type": ["string", "null"]},
        "description": {"type": ["string", "null"]},
        "quickstart": {"type": ["string", "null"]},
        "important": {"type": ["boolean", "null"]},
        "config": {
          "type": ["object", "null"],
          "additionalProperties": {
            "type": "object",
            "properties": {
              "description": {"type": ["string", "null"]},
              "default": true,
              "secret": {"type": ["boolean", "null"]}
            }
          }
        }
      }
    },
    "plugins": {
      "description": "Plug-ins to use from local paths.",
      "type": ["object", "null"],
      "properties": {
        "providers": {"$ref": "#/$defs/pluginList"},
        "languages": {"$ref": "#/$defs/pluginList"},
        "analyzers": {"$ref": "#/$defs/pluginList"}
      }
    }
  },
  "required": ["name", "runtime"],
  "additionalProperties": true,
  "$defs": {
    "configValue": {
      "description": "A value, or a declaration of the key's type.",
      "oneOf": [
        {"type": ["string", "number", "boolean", "array", "null"]},
        {
          "type": "object",
          "properties": {
            "type": {"type": "string", "enum": ["string", "integer", "boolean", "array", "object"]},
            "description": {"type": "string"},
            "secret": {"type": "boolean"},
            "default": true,
            "value": true,
            "items": {"type": "object"}
          }
        }
      ]
    },
    "pluginList": {
      "type": ["array", "null"],
      "items": {
        "type": "object",
        "properties": {
          "name": {"type": "string", "minLength": 1},
          "path": {"type": "string"},
          "version": {"type": "string"}
        },
        "required": ["name"]
      }
    }
  }
})json";

Result<encoding::Tree> projectSchemaLoader(std::string_view url) {
  // The comparison is exact: the same address with a trailing "#" would go to the default loader.
  // The text is parsed anew on each call.
  if (url == kProjectSchemaURL) return encoding::ParseJson(projectSchemaText);
  return jsonschema::DefaultLoader(url);
}

Result<jsonschema::Schema> compileProjectSchema() {
  // The loader is what connects the address below to the built-in text; without it the compiler
  // would have only the address.
  jsonschema::Compiler compiler(projectSchemaLoader);
  return compiler.Compile(kProjectSchemaURL);
}

namespace internal {
const Result<jsonschema::Schema>& projectSchemaResult() {
  // Initialization of a local static runs once even when threads race to it. A failed compile is
  // kept as well, so later calls see the same error and nothing is retried.
  static const Result<jsonschema::Schema> result = compileProjectSchema();
  return result;
}
}  // namespace internal

const jsonschema::Schema& ProjectSchema() {
  const auto& result = internal::projectSchemaResult();
  // Checked before the dereference below, since a failed result holds an error and no schema.
  util::contract::Requiref(result.ok(), "ProjectSchema", "start-up failed: %v", result.error());
  // Refers into the static result, so it must not be used once static objects are destroyed at
  // exit.
  return *result;
}

}  // namespace kestro::workspace
