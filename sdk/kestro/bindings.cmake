# What the generated bindings share (bindings_support.h): part of the runtime library.
target_sources(kestro_runtime PRIVATE bindings_support.cc)
