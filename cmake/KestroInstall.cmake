# Installs the libraries, their public headers and a CMake package, so that a user's project can
# `find_package(kestro CONFIG)` and link `kestro::<name>`.
include(CMakePackageConfigHelpers)

get_property(kestro_targets GLOBAL PROPERTY KESTRO_EXPORTED_TARGETS)
install(TARGETS ${kestro_targets}
  EXPORT kestroTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Public headers keep their path below sdk/ (and below the generated protocol directory).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk
  FILES_MATCHING PATTERN "*.h"
  PATTERN "*_test*" EXCLUDE
  PATTERN "testing" EXCLUDE
  PATTERN "fuzz" EXCLUDE)
if(KESTRO_PROTO_GEN_DIR)
  install(DIRECTORY ${KESTRO_PROTO_GEN_DIR}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk
    FILES_MATCHING PATTERN "*.h"
    PATTERN "CMakeFiles" EXCLUDE)
endif()
# The generated value families.
install(DIRECTORY ${CMAKE_BINARY_DIR}/generated/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestro-sdk
  FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")

set(kestro_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestro)
install(EXPORT kestroTargets NAMESPACE kestro:: DESTINATION ${kestro_cmake_dir})
configure_package_config_file(cmake/kestroConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestroConfig.cmake
  INSTALL_DESTINATION ${kestro_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestroConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kestroConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestroConfigVersion.cmake
  DESTINATION ${kestro_cmake_dir})
