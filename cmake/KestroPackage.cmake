# The Debian package of the SDK: `cpack -G DEB` in the build directory (or the `package` target)
# writes kestro-sdk_<version>_<arch>.deb with everything `cmake --install` installs below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestro-sdk)
set(CPACK_PACKAGE_VENDOR "Kestro")
set(CPACK_PACKAGE_CONTACT "Kestro SDK maintainers <sdk@kestro.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "C++ SDK for deployment programs: runtime libraries, headers, CMake and pkg-config files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# A program links these packages' libraries through the SDK's (static or shared) libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libgrpc++-dev, libprotobuf-dev, libgoogle-glog-dev, nlohmann-json3-dev, libre2-dev, \
libutf8proc-dev, libfyaml-dev, libcurl4-openssl-dev, libarchive-dev, libssl-dev, zlib1g-dev")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
include(CPack)
