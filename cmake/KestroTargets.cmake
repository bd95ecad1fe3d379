# Helpers that give every project target the same shape: C++20, the project's warning set, the
# `sdk/` include root, an alias `kestro::<name>` and membership in the exported package.

include(GenerateExportHeader)

set(KESTRO_WARNING_FLAGS -Wall -Wextra)

if(KESTRO_WERROR)
  list(APPEND KESTRO_WARNING_FLAGS -Werror)
endif()

# The export headers of the libraries (kestro_<name>_export.h), installed beside the public
# headers.
set(KESTRO_EXPORT_HEADERS_DIR ${CMAKE_BINARY_DIR}/exports)

# The shared libraries carry the project's version in their file name and its major version as
# their soname (libkestro_util.so.0.1.0, soname libkestro_util.so.0): while the major version is 0
# the soname does not promise a stable ABI from one minor release to the next. Installed, the
# libraries find each other in their own directory ($ORIGIN); in the build tree, CMake's build
# RPATH lets the tests and programs run in place.
set(KESTRO_SOVERSION ${PROJECT_VERSION_MAJOR})
set(KESTRO_INSTALL_RPATH "$ORIGIN")

# kestro_shared_library_properties(<target>): version, soname and install RPATH of a library
# built shared; nothing for a static one.
function(kestro_shared_library_properties target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${KESTRO_SOVERSION}
      INSTALL_RPATH "${KESTRO_INSTALL_RPATH}")
  endif()
endfunction()

# Unity builds: most of the project's units spend most of their time parsing the same headers
# (the runtime's, gRPC's, GoogleTest's), so each target compiles its sources a few to a unit. The
# batch sizes keep every unit under about 15 s on an idle core. A developer who wants one unit
# per file (to see that each file compiles on its own, say) configures with
# -DKESTRO_UNITY_BUILD=OFF.
option(KESTRO_UNITY_BUILD "Compile the project's own targets as unity builds" ON)
set(KESTRO_UNITY_BATCH_LIBRARY 6 CACHE STRING "Sources per unity unit of a library")
set(KESTRO_UNITY_BATCH_TEST 6 CACHE STRING "Sources per unity unit of a test executable")
mark_as_advanced(KESTRO_UNITY_BATCH_LIBRARY KESTRO_UNITY_BATCH_TEST)

# kestro_unity_build(<target> <library|test>): compiles `target` in unity units of the batch size
# of its kind, when unity builds are on. A source that must stay a unit of its own (generated,
# instantiation-heavy, or clashing with its neighbours' file-local names) is kept out with
# set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
function(kestro_unity_build target kind)
  if(KESTRO_UNITY_BUILD)
    string(TOUPPER ${kind} kind)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTRO_UNITY_BATCH_${kind}})
    # GCC takes every file a unit includes for a header, and so warns of a coroutine frame that
    # holds a file-local type as if a header defined it. A build with unity off keeps the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# kestro_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...] [HEADERS_FROM <dir>])
#
# Builds the library `kestro_<name>` (alias `kestro::<name>`), exported and installed with its
# headers: static by default, shared with BUILD_SHARED_LIBS=ON (versioned as above). Include paths
# are relative to the `sdk/` directory: `#include "common/util/errors.h"`.
# DEPS are the libraries whose headers this library's headers include, PRIVATE_DEPS the others.
# External dependencies reach the installed package as KestroDependencies.cmake describes, so
# that a program's project finds only the packages it compiles or links against.
# HEADERS_FROM <dir> adds <dir> (a directory of generated sources, say) as a further include root
# and installs the headers below it (*.h, *.inc) with their paths relative to it.
# In both kinds the library's symbols are hidden unless marked: the build writes
# `kestro_<name>_export.h`, whose KESTRO_<NAME>_EXPORT goes on each class with out-of-line
# members and on each free function and variable that code outside the library uses
# (docs/architecture.md, "Shared libraries and symbol visibility").
function(kestro_library name)
  cmake_parse_arguments(ARG "" "HEADERS_FROM" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target kestro_${name})
  add_library(${target} ${ARG_SOURCES})
  add_library(kestro::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  kestro_shared_library_properties(${target})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  generate_export_header(${target}
    EXPORT_FILE_NAME ${KESTRO_EXPORT_HEADERS_DIR}/${target}_export.h)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${KESTRO_EXPORT_HEADERS_DIR}>)
  kestro_unity_build(${target} library)
  target_compile_options(${target} PRIVATE ${KESTRO_WARNING_FLAGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/sdk>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk>)
  kestro_link_dependencies(${target} PUBLIC ${ARG_DEPS})
  kestro_link_dependencies(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_HEADERS_FROM)
    cmake_path(ABSOLUTE_PATH ARG_HEADERS_FROM BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${ARG_HEADERS_FROM}>)
    set_property(GLOBAL APPEND PROPERTY KESTRO_INSTALLED_HEADER_ROOTS ${ARG_HEADERS_FROM})
  endif()
  set_property(GLOBAL APPEND PROPERTY KESTRO_EXPORTED_TARGETS ${target})
endfunction()

# kestro_link_dependencies(<target> PUBLIC|PRIVATE <deps>...): links `deps` for the build and
# gives the installed package only what its users need of each (see KestroDependencies.cmake).
function(kestro_link_dependencies target scope)
  foreach(dep IN LISTS ARGN)
    kestro_installed_link_names(${dep} names)
    if(dep IN_LIST KESTRO_HEADER_ONLY_EXTERNALS)
      target_link_libraries(${target} ${scope} $<BUILD_INTERFACE:${dep}>)
    elseif(DEFINED names)
      target_link_libraries(${target} ${scope} $<BUILD_INTERFACE:${dep}>)
      foreach(lib IN LISTS names)
        target_link_libraries(${target} INTERFACE $<INSTALL_INTERFACE:${lib}>)
      endforeach()
    else()
      target_link_libraries(${target} ${scope} ${dep})
    endif()
  endforeach()
endfunction()

# The library names by which the installed package links the external target `dep`, in `out`;
# `out` stays undefined when `dep` is not linked by name (a project target, a header-only library
# or a package the installed kestroConfig.cmake finds).
function(kestro_installed_link_names dep out)
  if(dep MATCHES "^PkgConfig::(.+)$")
    set(libs ${${CMAKE_MATCH_1}_LIBRARIES})
    if(NOT libs AND TARGET ${dep})
      # Found in a scope that does not see the module's variables: the target's own libraries
      # (full paths).
      get_target_property(libs ${dep} INTERFACE_LINK_LIBRARIES)
    endif()
    set(${out} ${libs} PARENT_SCOPE)
    return()
  endif()
  foreach(entry IN LISTS KESTRO_LINK_ONLY_EXTERNALS)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 external)
    if(external STREQUAL dep)
      list(GET parts 1 libs)
      string(REPLACE "," ";" libs "${libs}")
      set(${out} ${libs} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Test code is compile-bound and runs for milliseconds, so in optimised builds it is compiled
# without optimisation and with line tables only (about half the compile time of -O2 -g); the
# libraries under test keep the preset's flags.
set(KESTRO_TEST_OPT_FLAGS "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")

# kestro_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
#
# Builds the GoogleTest executable `<name>` and registers each of its tests with CTest. Discovery
# runs when the tests run, not at build time, so sanitizer builds do not execute code while
# building.
function(kestro_test name)
  if(NOT KESTRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kestro_unity_build(${name} test)
  target_compile_options(${name} PRIVATE ${KESTRO_WARNING_FLAGS} ${KESTRO_TEST_OPT_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
