# kestro_find_grpc([QUIET|REQUIRED]): finds gRPC's CMake package (targets gRPC::grpc++ and co.).
#
# gRPC's package first looks for c-ares as a CMake package, which Debian does not ship, and
# prints "Could NOT find c-ares (missing: c-ares_DIR)" before finding it through its own module.
# Finding c-ares first, the way that module would, keeps every configure quiet. Used by the
# build and by the installed kestroConfig.cmake.
macro(kestro_find_grpc)
  if(NOT c-ares_FOUND)
    find_package(c-ares CONFIG QUIET)
  endif()
  if(NOT c-ares_FOUND)
    find_path(c-ares_INCLUDE_DIR NAMES ares.h)
    find_library(c-ares_LIBRARY NAMES cares)
    if(c-ares_INCLUDE_DIR AND c-ares_LIBRARY)
      if(NOT TARGET c-ares::cares)
        add_library(c-ares::cares UNKNOWN IMPORTED)
        set_target_properties(c-ares::cares PROPERTIES
          IMPORTED_LOCATION "${c-ares_LIBRARY}"
          INTERFACE_INCLUDE_DIRECTORIES "${c-ares_INCLUDE_DIR}")
      endif()
      set(c-ares_FOUND TRUE)
    endif()
  endif()
  find_package(gRPC CONFIG ${ARGN})
endmacro()
