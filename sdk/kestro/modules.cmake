# The versioned registry of resource modules and packages. The map is a header-only template
# (internal/versioned_map.h) keyed by semantic versions, so the runtime exports semver to its users.
target_link_libraries(kestro_runtime PUBLIC kestro::semver)

# The map is header-only and needs only semver and util, so its test does not wait for the rest
# of the runtime to build.
kestro_test(versioned_map_test
  SOURCES internal/versioned_map_test.cc
  DEPS kestro::semver)
