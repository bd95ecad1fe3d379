# Reads of existing resources, invokes and method calls: part of the runtime library, with their
# own test executable.
target_sources(kestro_runtime PRIVATE
  call.cc
  invoke.cc
  read_resource.cc)

kestro_test(calls_test
  SOURCES
    call_test.cc
    invoke_test.cc
    read_resource_test.cc
  DEPS kestro::runtime)
