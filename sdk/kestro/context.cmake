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
    log_test.cc
    mocks/mock_monitor_test.cc
  DEPS kestro::runtime kestro_proto_testing)
