# Aliases of resources: the URNs they collapse to and the alias list of a registration request.
# Part of the runtime library, with its own test executable.
target_sources(kestro_runtime PRIVATE aliases.cc)

kestro_test(aliases_test
  SOURCES aliases_test.cc
  DEPS kestro::runtime)
