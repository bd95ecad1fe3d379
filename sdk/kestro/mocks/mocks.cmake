# The test helpers beside the mock monitor: part of the runtime library, so a program's tests
# need no other target, with their own test executable.
target_sources(kestro_runtime PRIVATE mocks/await_value.cc)

kestro_test(mocks_test
  SOURCES
    mocks/await_value_test.cc
    mocks/mock_program_test.cc
  DEPS kestro::runtime)
