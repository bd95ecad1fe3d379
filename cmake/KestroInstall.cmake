# Installs the SDK so that a user's project can `find_package(kestro CONFIG)` and link
# `kestro::<name>`, or ask pkg-config for `kestro` (the runtime) or `kestro-<name>`.
#
# Components:
#   runtime      the libraries (static archives, or with BUILD_SHARED_LIBS=ON the shared
#                libraries and their soname links; without their debug information unless
#                KESTRO_INSTALL_DEBUG_INFO is ON)
#   development  the public headers and the libraries' export headers, the CMake package, the
#                pkg-config files and the shared libraries' unversioned links
# `cmake --install <build>` installs both; `--component <name>` one of them. `cpack -G DEB` in
# the build directory makes the Debian package of the SDK (KestroPackage.cmake).
include(CMakePackageConfigHelpers)

option(KESTRO_INSTALL_DEBUG_INFO
  "Install the libraries with their debug information (several hundred MB in RelWithDebInfo)" OFF)

get_property(kestro_targets GLOBAL PROPERTY KESTRO_EXPORTED_TARGETS)
install(TARGETS ${kestro_targets}
  EXPORT kestroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)

# Debug information is most of the size of the libraries; a program built against the installed
# SDK rarely steps into it. `strip --strip-debug` keeps every symbol the linker needs.
if(NOT KESTRO_INSTALL_DEBUG_INFO AND CMAKE_STRIP)
  set(kestro_installed_archives)
  foreach(target IN LISTS kestro_targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|SHARED)_LIBRARY$")
      list(APPEND kestro_installed_archives
        "\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\"")
    endif()
  endforeach()
  list(JOIN kestro_installed_archives " " kestro_installed_archives)
  install(CODE "
    message(STATUS \"Stripping debug information from the installed libraries\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug ${kestro_installed_archives}
                    COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT runtime)
endif()

# Public headers keep their path below sdk/ (and below the generated protocol directory).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk
  COMPONENT development
  FILES_MATCHING PATTERN "*.h"
  PATTERN "*_test*" EXCLUDE
  PATTERN "testing" EXCLUDE
  PATTERN "fuzz" EXCLUDE)
if(KESTRO_PROTO_GEN_DIR)
  install(DIRECTORY ${KESTRO_PROTO_GEN_DIR}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk
    COMPONENT development
    FILES_MATCHING PATTERN "*.h"
    PATTERN "CMakeFiles" EXCLUDE)
endif()
# The generated value families, the libraries' export headers, and the header roots the libraries
# name with HEADERS_FROM.
get_property(kestro_header_roots GLOBAL PROPERTY KESTRO_INSTALLED_HEADER_ROOTS)
foreach(root ${CMAKE_BINARY_DIR}/generated ${KESTRO_EXPORT_HEADERS_DIR} ${kestro_header_roots})
  install(DIRECTORY ${root}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk
    COMPONENT development
    FILES_MATCHING PATTERN "*.h" PATTERN "*.inc"
    PATTERN "CMakeFiles" EXCLUDE)
endforeach()

# ---- The CMake package ----------------------------------------------------------------------------
set(kestro_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestro)
install(EXPORT kestroTargets NAMESPACE kestro:: DESTINATION ${kestro_cmake_dir}
  COMPONENT development)
configure_package_config_file(cmake/kestroConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestroConfig.cmake
  INSTALL_DESTINATION ${kestro_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestroConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kestroConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestroConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/KestroFindGRPC.cmake
  DESTINATION ${kestro_cmake_dir}
  COMPONENT development)

# ---- pkg-config files -----------------------------------------------------------------------------
# One file per library, `kestro-<name>.pc`, whose Requires name the libraries it links, so that
# pkg-config puts the static archives in an order the linker accepts; and `kestro.pc` for a
# program: the runtime. The files find the prefix relative to their own place.

# The pkg-config module of `dep` when it is one of KESTRO_PACKAGE_EXTERNALS, else empty.
function(kestro_package_module dep out)
  set(${out} "" PARENT_SCOPE)
  foreach(external IN LISTS KESTRO_PACKAGE_EXTERNALS)
    string(FIND "${external}" "${dep}=" at)
    if(at EQUAL 0)
      string(LENGTH "${dep}=" skip)
      string(SUBSTRING "${external}" ${skip} -1 module)
      set(${out} "${module}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The entries of `target`'s LINK_LIBRARIES as pkg-config sees them: `requires` (modules) and
# `libs` (linker arguments). Entries no package user sees (header-only libraries) are skipped;
# anything else is reported, since the installed package could not satisfy it.
function(kestro_pkg_config_deps target requires_out libs_out)
  set(requires)
  set(libs)
  get_target_property(entries ${target} LINK_LIBRARIES)
  if(NOT entries)
    set(entries)
  endif()
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^\\$<INSTALL_INTERFACE:")
      continue()
    endif()
    string(REGEX REPLACE "^\\$<(BUILD_INTERFACE|LINK_ONLY):(.*)>$" "\\2" dep "${entry}")
    if(TARGET ${dep})
      get_target_property(aliased ${dep} ALIASED_TARGET)
      if(aliased)
        set(dep ${aliased})
      endif()
    endif()
    kestro_installed_link_names(${dep} names)
    kestro_package_module(${dep} module)
    if(dep IN_LIST kestro_targets)
      get_target_property(export_name ${dep} EXPORT_NAME)
      list(APPEND requires kestro-${export_name})
    elseif(dep IN_LIST KESTRO_HEADER_ONLY_EXTERNALS)
    elseif(DEFINED names)
      foreach(lib IN LISTS names)
        if(IS_ABSOLUTE "${lib}")
          list(APPEND libs ${lib})
        else()
          list(APPEND libs -l${lib})
        endif()
      endforeach()
    elseif(module STREQUAL "-pthread")
      list(APPEND libs -pthread)
    elseif(module)
      list(APPEND requires ${module})
    else()
      message(WARNING "${target} links ${dep}, which the installed package cannot provide: "
        "list it in cmake/KestroDependencies.cmake")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES requires)
  list(REMOVE_DUPLICATES libs)
  set(${requires_out} ${requires} PARENT_SCOPE)
  set(${libs_out} ${libs} PARENT_SCOPE)
endfunction()

# From the pkg-config directory back up to the prefix.
file(RELATIVE_PATH kestro_pc_to_prefix
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" kestro_pc_to_prefix "${kestro_pc_to_prefix}")
set(kestro_pc_header "prefix=\${pcfiledir}/${kestro_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
")
set(kestro_pc_dir ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
foreach(target IN LISTS kestro_targets)
  get_target_property(export_name ${target} EXPORT_NAME)
  kestro_pkg_config_deps(${target} requires libs)
  list(JOIN requires " " requires)
  list(JOIN libs " " libs)
  file(GENERATE OUTPUT ${kestro_pc_dir}/kestro-${export_name}.pc CONTENT "${kestro_pc_header}
Name: kestro-${export_name}
Description: Kestro SDK library ${export_name}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir}/kestro-sdk
Libs: -L\${libdir} -l$<TARGET_FILE_BASE_NAME:${target}> ${libs}
")
endforeach()
file(WRITE ${kestro_pc_dir}/kestro.pc "${kestro_pc_header}
Name: kestro
Description: Kestro SDK: the runtime of a deployment program (compile with -std=c++20)
Version: ${PROJECT_VERSION}
Requires: kestro-runtime
")
install(DIRECTORY ${kestro_pc_dir}/
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development
  FILES_MATCHING PATTERN "*.pc")

# ---- What the installed package asks of its users ------------------------------------------------
# Every external target in an exported link interface must be one the installed kestroConfig.cmake
# finds; a stray one would fail every user's configure.
foreach(target IN LISTS kestro_targets)
  get_target_property(entries ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT entries)
    continue()
  endif()
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${entry}")
    if(dep MATCHES "^\\$<(BUILD_INTERFACE|INSTALL_INTERFACE):" OR NOT dep MATCHES "::")
      continue()
    endif()
    if(dep MATCHES "^kestro::")
      continue()
    endif()
    kestro_package_module(${dep} module)
    if(NOT module)
      message(WARNING "${target} exports a dependency on ${dep}, which the installed package "
        "does not find: link it through kestro_library, or list it in "
        "cmake/KestroDependencies.cmake")
    endif()
  endforeach()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/KestroPackage.cmake)

# The configure's own messages: what a newcomer without the Debian packages reads.
if(KESTRO_BUILD_TESTS)
  add_test(NAME configure_messages
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_BINARY_DIR}/configure-test
      -P ${PROJECT_SOURCE_DIR}/cmake/KestroConfigureTest.cmake)
  set_tests_properties(configure_messages PROPERTIES LABELS install TIMEOUT 300)
  # The test driver answers --help with its usage and refuses an unknown option, before it
  # installs or builds anything.
  add_test(NAME test_script_help COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test.sh --help)
  set_tests_properties(test_script_help PROPERTIES PASS_REGULAR_EXPRESSION "^Usage: scripts/test.sh \\[preset\\]")
  add_test(NAME test_script_unknown_option
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test.sh --no-such-option)
  set_tests_properties(test_script_unknown_option PROPERTIES
    PASS_REGULAR_EXPRESSION "unknown option '--no-such-option'" FAIL_REGULAR_EXPRESSION "install-deps: ")
endif()
