/*
 * Tests finding, parsing and checking project files, and the search for the program. The fixture
 * gives each test its own directory tree under the system's temporary directory, with "sub/deeper"
 * inside for lookups from below. Tests write real files there, since the code under test works on
 * the file system, and the tree is removed afterwards.
 */
#include "engine/project/project.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kestro::engine::project {
namespace {

using ::testing::HasSubstr;

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("kestro_project_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub/deeper");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::filesystem::path& path, std::string_view text, bool executable = false) {
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
  }
  std::filesystem::path dir_;
};

TEST_F(ProjectTest, ReadsTheProjectAndFindsItFromBelow) {
  Write(dir_ / "Kestro.yaml",
        "name: bucket\nruntime: cpp\nmain: program\ndescription: A bucket\n"
        "stackConfigDir: stacks\n");
  // The project file is two levels up, so the search must pass "sub/deeper" and "sub" before it
  // succeeds.
  Result<std::filesystem::path> found = FindProjectDir(dir_ / "sub/deeper");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, dir_);
  Result<Project> project = LoadProject(*found);
  ASSERT_TRUE(project.ok()) << project.error().Message();
  EXPECT_EQ(project->name, "bucket");
  EXPECT_EQ(project->runtime, "cpp");
  EXPECT_EQ(project->main, "program");
  EXPECT_EQ(project->description, "A bucket");
  EXPECT_EQ(project->stack_config_dir, dir_ / "stacks");

  // Parses from text alone, so the Kestro.yaml written above plays no part in this check.
  Result<Project> object_runtime =
      ParseProject("name: x\nruntime: {name: cpp, options: {}}\n", dir_);
  ASSERT_TRUE(object_runtime.ok()) << object_runtime.error().Message();
  EXPECT_EQ(object_runtime->runtime, "cpp");
}

// The cases stop at different stages of ParseProject: "name: [" at the YAML parser, most others at
// the schema. The name ".." and the absolute stackConfigDir pass the schema and are refused by the
// checks after it.
TEST_F(ProjectTest, RefusesInvalidProjects) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"runtime: cpp\n", "not a valid project file"},
      {"name: 'a b'\nruntime: cpp\n", "not a valid project file"},
      {"name: x\n", "not a valid project file"},
      {"name: ..\nruntime: cpp\n", "cannot name a directory"},
      {"name: x\nruntime: cpp\nmain: [1]\n", "not a valid project file"},
      {"name: x\nruntime: cpp\nstackConfigDir: /etc\n", "relative path"},
      {"name: [\n", "invalid YAML"},
  };
  for (const Case& c : cases) {
    Result<Project> project = ParseProject(c.text, dir_);
    ASSERT_FALSE(project.ok()) << c.text;
    EXPECT_THAT(project.error().Message(), HasSubstr(c.message)) << c.text;
  }
  // This test writes no project file, so the search runs up to the root. It relies on no directory
  // above the temporary one holding a Kestro.yaml.
  EXPECT_THAT(FindProjectDir(dir_ / "sub").error().Message(), HasSubstr("no Kestro.yaml found"));
}

TEST_F(ProjectTest, FindsTheProgramBesideTheProjectThenOnPath) {
  Project project{.name = "x", .main = "prog", .dir = dir_};
  // PATH belongs to the whole process, so its value is kept and put back at the end. A failed
  // EXPECT does not leave the function, so the restore is still reached.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ / "sub").c_str(), 1);
  EXPECT_FALSE(FindProgram(project).ok());

  Write(dir_ / "sub/prog", "#!/bin/sh\n", true);
  EXPECT_EQ(*FindProgram(project), dir_ / "sub/prog");
  // Both places now hold "prog", which shows that the project directory wins over PATH.
  Write(dir_ / "prog", "#!/bin/sh\n", true);
  EXPECT_EQ(*FindProgram(project), dir_ / "prog");

  Write(dir_ / "sub/deeper/plain", "not executable");
  project.main = "sub/deeper/plain";
  EXPECT_THAT(FindProgram(project).error().Message(), HasSubstr("not an executable"));
  // Equal to the expected path only because FindProgram normalizes away the "./".
  project.main = "./sub/prog";
  EXPECT_EQ(*FindProgram(project), dir_ / "sub/prog");
  project.main = "";
  EXPECT_THAT(FindProgram(project).error().Message(), HasSubstr("names no program"));
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace kestro::engine::project
