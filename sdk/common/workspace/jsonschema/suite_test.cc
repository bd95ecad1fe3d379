// Runs the official JSON Schema test suite (Debian's json-schema-test-suite) for every keyword
// this validator applies.
//
// The suite's draft 2020-12 files are used when the installed suite has them. The suite Debian
// ships (2.0.0) stops at draft 7; for the keywords below the draft 7 files test the same
// behaviour as 2020-12 (their meaning did not change between the drafts), so they are run
// instead, except the cases listed in kSkipped, which rely on what did change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/encoding/json.h"
#include "common/workspace/jsonschema/schema.h"

namespace kestro::workspace::jsonschema {
namespace {

namespace fs = std::filesystem;
using encoding::Tree;

// These are file stems of the suite, not always keywords: "ref" covers $ref and "boolean_schema"
// the schemas true and false. Each must exist in at least one of the two draft directories, or the
// test stops at reading it.
constexpr std::string_view kKeywords[] = {
    "boolean_schema",
    "type",
    "enum",
    "required",
    "properties",
    "additionalProperties",
    "patternProperties",
    "items",
    "pattern",
    "minLength",
    "maxLength",
    "oneOf",
    "ref",
    "default",
};

// The first three fields are compared as exact text, with file being a stem from kKeywords without
// its extension. The reason is for readers only and takes no part in matching.
struct Skip {
  std::string_view file;
  std::string_view group;  // the test group's description
  std::string_view test;   // one test's description, or empty for the whole group
  std::string_view reason;
};

// Each entry must match a group in the file that is actually run. If an entry's group is absent
// from the draft chosen for that keyword, the closing loop of the test fails.
constexpr Skip kSkipped[] = {
    {"properties", "properties, patternProperties, additionalProperties interaction", "",
     "uses maxItems and minItems, which this validator refuses"},
    {"patternProperties", "multiple simultaneous patternProperties are validated", "",
     "uses maximum, which this validator refuses"},
    {"oneOf", "oneOf", "", "uses minimum, which this validator refuses"},
    {"items", "an array of schemas for items", "",
     "the array form of items is draft 7's; 2020-12 spells it prefixItems and refuses it here"},
    {"items", "items with boolean schemas", "", "the array form of items (as above)"},
    {"ref", "relative pointer ref to array", "", "the array form of items (as above)"},
    {"ref", "ref overrides any sibling keywords", "",
     "draft 7 ignores the keywords beside $ref, 2020-12 applies them; also uses maxItems"},
    {"ref", "remote ref, containing refs itself", "",
     "validates against the draft 7 meta-schema, another dialect"},
    {"ref", "Recursive references between schemas", "",
     "uses $id inside a subschema, which this validator refuses"},
};

fs::path SuiteDir() { return fs::path(KESTRO_JSON_SCHEMA_TEST_SUITE_DIR); }

// Failure to open is returned as an error, so the same function serves both the test, which
// asserts on it, and the loader, which passes it to the compiler.
Result<Tree> ReadJson(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot open %s", path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  return encoding::ParseJson(buffer.str());
}

// Returns the first matching entry, or null. An entry with an empty test matches whatever test is
// asked for, while asking with an empty test finds only such whole-group entries. The pointer
// refers to the static table, so it stays valid.
const Skip* FindSkip(std::string_view file, std::string_view group, std::string_view test) {
  for (const Skip& s : kSkipped) {
    if (s.file == file && s.group == group && (s.test.empty() || s.test == test)) return &s;
  }
  return nullptr;
}

// Runs each group as one schema and several instances: choose the draft's file, compile the
// group's schema through a loader, validate each instance and compare the verdict with the
// suite's. Skips are recorded on the way and checked against the table at the end.
TEST(JsonSchemaSuiteTest, SupportedKeywords) {
  const fs::path root = SuiteDir();
  ASSERT_TRUE(fs::is_directory(root / "tests"))
      << "json-schema-test-suite is not installed (scripts/install-deps.sh installs it): " << root;
  const fs::path remotes = root / "remotes";
  std::set<std::string> skips_used;
  int run = 0;
  for (std::string_view keyword : kKeywords) {
    fs::path file = root / "tests" / "draft2020-12" / (std::string(keyword) + ".json");
    // The choice is made per keyword, so one run can mix files of both drafts; the name built
    // below includes the directory to tell them apart in failures.
    if (!fs::exists(file)) file = root / "tests" / "draft7" / (std::string(keyword) + ".json");
    Result<Tree> groups = ReadJson(file);
    ASSERT_TRUE(groups.ok()) << groups.error().Message();
    const std::string name = file.parent_path().filename().string() + "/" + std::string(keyword);
    int index = 0;
    for (const Tree& group : *groups) {
      const std::string group_name = group.at("description").get<std::string>();
      const std::string address =
          "suite://tests/" + std::string(keyword) + "/" + std::to_string(index++) + ".json";
      const Tree& schema_doc = group.at("schema");
      // The lambda captures by reference, which holds because the compiler is used and destroyed
      // within this iteration, while address and schema_doc are still alive.
      Compiler compiler([&](std::string_view url) -> Result<Tree> {
        if (url == address) return schema_doc;
        constexpr std::string_view kRemote = "http://localhost:1234/";
        // The suite's schemas refer to shared documents under this prefix. The rest of the address
        // is taken as a path below remotes, so they are read from disk and no server has to run.
        if (url.starts_with(kRemote))
          return ReadJson(remotes / std::string(url.substr(kRemote.size())));
        return DefaultLoader(url);
      });
      // The group is looked up before compiling, since several skipped groups use keywords that
      // make compilation itself fail.
      const Skip* whole = FindSkip(keyword, group_name, "");
      if (whole != nullptr) {
        skips_used.insert(std::string(keyword) + "|" + group_name);
        continue;
      }
      Result<Schema> schema = compiler.Compile(address);
      if (!schema.ok()) {
        // A non-fatal failure, so one schema that does not compile still lets the remaining groups
        // run.
        ADD_FAILURE() << name << ": " << group_name << ": " << schema.error().Message();
        continue;
      }
      for (const Tree& test : group.at("tests")) {
        const std::string test_name = test.at("description").get<std::string>();
        if (FindSkip(keyword, group_name, test_name) != nullptr) {
          skips_used.insert(std::string(keyword) + "|" + group_name + "|" + test_name);
          continue;
        }
        Error err = schema->Validate(test.at("data"));
        const bool want = test.at("valid").get<bool>();
        // An empty error means valid, hence the negation. The error's text is added only when
        // there is one, which explains an unexpected refusal.
        EXPECT_EQ(!err, want) << name << ": " << group_name << ": " << test_name
                              << (err ? ": " + err.Message() : std::string());
        if (err) {
          // A refused instance must carry violations; stopping at the depth bound also gives an
          // error, but must not pass for a correct "invalid".
          EXPECT_NE(err.As<ValidationError>(), nullptr) << err.Message();
        }
        ++run;
      }
    }
  }
  // Guards against a pass in which no instance was validated.
  EXPECT_GT(run, 0);
  // Every listed skip matches a case of the suite, so the list cannot go stale unnoticed.
  for (const Skip& s : kSkipped) {
    if (s.file.empty()) continue;
    // The key must be built just as in the loops above, with the test's part only when the entry
    // names one, as in "ref|relative pointer ref to array".
    std::string key = std::string(s.file) + "|" + std::string(s.group);
    if (!s.test.empty()) key += "|" + std::string(s.test);
    EXPECT_TRUE(skips_used.count(key)) << "skip matches no case: " << key;
  }
}

}  // namespace
}  // namespace kestro::workspace::jsonschema
