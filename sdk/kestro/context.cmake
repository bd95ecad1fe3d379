# The context of a run, the engine log, configuration access and the mock monitor and engine:
# part of the runtime library, with their own test executable.
target_sources(kestro_runtime PRIVATE
  config/config.cc
  context.cc
  log.cc
  mocks/mock_engine.cc
  mocks/mock_monitor.cc)
target_link_libraries(kestro_runtime PUBLIC kestro::rpc kestro::plugin kestro::resource
  kestro::tokens)

kestro_test(context_test
  SOURCES
    config/config_test.cc
    context_test.cc
    kestro_header_test.cc
    log_test.cc
    mocks/mock_monitor_test.cc
  DEPS kestro::runtime kestro_proto_testing)
# The header test checks what kestro/kestro.h alone includes, so nothing may come before it.
set_source_files_properties(kestro_header_test.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# A dropped Error does not compile: the compiler must reject testing/dropped_error.cc for exactly
# that reason.
if(KESTRO_BUILD_TESTS)
  add_test(NAME ADroppedErrorDoesNotCompile
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -Werror=unused-result
      -I${PROJECT_SOURCE_DIR}/sdk -I${KESTRO_EXPORT_HEADERS_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/testing/dropped_error.cc)
  set_tests_properties(ADroppedErrorDoesNotCompile PROPERTIES
    PASS_REGULAR_EXPRESSION "ignoring return(ed)? value of [^\n]*Error")
endif()
