/*
 * Checks the module and package registries through two stub classes that carry a version and build
 * nothing. The first test registers under fresh names and reads the entries back by key and
 * version. The second registers an equal version twice and expects the process to die. Both
 * registries are process-wide and keep their entries, so each test uses its own package name.
 */
#include "kestro/module_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestro {
namespace {

// A module and a package that only carry their version.
class NamedModule final : public ResourceModule {
 public:
  explicit NamedModule(semver::Version v) : version_(std::move(v)) {}
  semver::Version Version() const override { return version_; }
  ConstructedResource Construct(Context&, const std::string&, const std::string&,
                                const std::string&) const override {
    // An empty result, with null resource and no error, is enough because the tests compare the
    // registered pointers and never rebuild a resource.
    return {};
  }

 private:
  semver::Version version_;
};

class NamedPackage final : public ResourcePackage {
 public:
  explicit NamedPackage(semver::Version v) : version_(std::move(v)) {}
  semver::Version Version() const override { return version_; }
  ConstructedProvider ConstructProvider(Context&, const std::string&, const std::string&,
                                        const std::string&) const override {
    return {};
  }

 private:
  semver::Version version_;
};

TEST(ModuleRegistryTest, ModulesAreKeyedByPackageAndModule) {
  EXPECT_EQ(moduleKey("aws", "s3/bucket"), "aws:s3/bucket");

  auto v1 = std::make_shared<NamedModule>(semver::Version(1, 0, 0));
  auto v2 = std::make_shared<NamedModule>(semver::Version(2, 0, 0));
  RegisterResourceModule("regtest", "s3/thing", v1);
  RegisterResourceModule("regtest", "s3/thing", v2);  // another version of the same key
  EXPECT_EQ(resourceModules().Load("regtest:s3/thing", semver::Version(1, 0, 0)), v1);
  // With no particular version asked for, 2.0.0 is expected over 1.0.0.
  EXPECT_EQ(resourceModules().Load("regtest:s3/thing", nullVersion), v2);
  EXPECT_FALSE(resourceModules().Load("regtest", nullVersion).has_value());

  auto pkg = std::make_shared<NamedPackage>(semver::Version(5, 0, 0));
  RegisterResourcePackage("regtest", pkg);
  // The match need not be exact: a request for 5.3.0 is expected to find the package registered as
  // 5.0.0.
  EXPECT_EQ(resourcePackages().Load("regtest", semver::Version(5, 3, 0)), pkg);
  // The two registries are separate.
  EXPECT_FALSE(resourcePackages().Load("regtest:s3/thing", nullVersion).has_value());
}

TEST(ModuleRegistryDeathTest, ADuplicateRegistrationStopsTheProgram) {
  RegisterResourceModule("duptest", "index",
                         std::make_shared<NamedModule>(semver::Version(5, 0, 0)));
  // EXPECT_DEATH runs the statement in a child process, so the failing call leaves this process
  // and its registries intact for the checks below.
  EXPECT_DEATH(RegisterResourceModule("duptest", "index",
                                      std::make_shared<NamedModule>(semver::Version(5, 0, 0))),
               "existing registration for duptest:index: 5.0.0");

  RegisterResourcePackage("duptest", std::make_shared<NamedPackage>(semver::Version(1, 0, 0)));
  EXPECT_DEATH(
      RegisterResourcePackage("duptest", std::make_shared<NamedPackage>(semver::Version(1, 0, 0))),
      "existing registration for duptest: 1.0.0");
}

}  // namespace
}  // namespace kestro
