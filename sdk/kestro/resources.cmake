# Resources and their options: the resource states, dependency resources, the option records and
# constructors, and the alias and transformation records. Part of the runtime library, with their
# own test executable.
target_sources(kestro_runtime PRIVATE
  dependency_resource.cc
  internal/child_set.cc
  option_kinds.cc
  resource_options.cc
  resource_state.cc
  shared_word_lock.cc)
target_link_libraries(kestro_runtime PUBLIC kestro::resource kestro::tokens)

kestro_test(resources_test
  SOURCES
    dependency_resource_test.cc
    resource_options_test.cc
    resource_state_test.cc
    shared_word_lock_test.cc
  DEPS kestro::runtime)
