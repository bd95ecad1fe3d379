# Output unmarshalling and the module and package registries that rebuild resources from
# references: part of the runtime library, with their own test executable.
target_sources(kestro_runtime PRIVATE
  module_registry.cc
  unmarshal_output.cc)

kestro_test(unmarshal_test
  SOURCES
    module_registry_test.cc
    unmarshal_output_test.cc
  DEPS kestro::runtime kestro::plugin)
