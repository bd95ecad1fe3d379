# Every dependency is a Debian package (scripts/install-deps.sh); nothing is fetched at build time.
#
# Each lookup is quiet; whatever is missing is reported at the end in one message that names the
# Debian packages to install, instead of CMake's stock "Could not find <x>Config.cmake".

include(${CMAKE_CURRENT_LIST_DIR}/KestroFindGRPC.cmake)

set(kestro_missing_packages)

# kestro_require(<Debian packages> <find_package arguments>...)
macro(kestro_require debian_packages package)
  find_package(${package} QUIET ${ARGN})
  if(NOT ${package}_FOUND)
    list(APPEND kestro_missing_packages "${package} (Debian: ${debian_packages})")
  endif()
endmacro()

# kestro_require_module(<Debian package> <prefix> <pkg-config module>): an imported target
# PkgConfig::<prefix>.
macro(kestro_require_module debian_package prefix module)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  endif()
  if(NOT ${prefix}_FOUND)
    list(APPEND kestro_missing_packages "${module} (Debian: ${debian_package})")
  endif()
endmacro()

kestro_require(build-essential Threads)
kestro_require(python3 Python3 COMPONENTS Interpreter)
kestro_require("libprotobuf-dev protobuf-compiler" Protobuf)
kestro_find_grpc(QUIET)
if(NOT gRPC_FOUND)
  list(APPEND kestro_missing_packages "gRPC (Debian: libgrpc++-dev protobuf-compiler-grpc)")
endif()
kestro_require(pkg-config PkgConfig)
kestro_require(libgoogle-glog-dev glog CONFIG)
kestro_require(nlohmann-json3-dev nlohmann_json CONFIG)
kestro_require(libcli11-dev CLI11 CONFIG)
kestro_require_module(libre2-dev RE2 re2)
kestro_require_module(libutf8proc-dev UTF8PROC libutf8proc)
kestro_require_module(libfyaml-dev FYAML libfyaml)
kestro_require_module(libcurl4-openssl-dev CURL libcurl)
# libcurl is opened by this name when the first HTTP request is sent, not linked (httputil).
set(KESTRO_CURL_SONAME libcurl.so.4)
kestro_require_module(libarchive-dev LIBARCHIVE libarchive)
# libarchive is opened by this name when the first archive is read or written, not linked.
set(KESTRO_LIBARCHIVE_SONAME libarchive.so.13)
kestro_require(libssl-dev OpenSSL)
kestro_require(zlib1g-dev ZLIB)
if(KESTRO_BUILD_TESTS)
  kestro_require("libgtest-dev libgmock-dev" GTest CONFIG)
endif()

if(kestro_missing_packages)
  list(JOIN kestro_missing_packages "\n  " kestro_missing_text)
  message(FATAL_ERROR
    "Missing build dependencies:\n  ${kestro_missing_text}\n"
    "scripts/install-deps.sh installs every Debian package the project needs (as root: "
    "bash scripts/install-deps.sh).")
endif()

# How the external targets the libraries link appear to the users of the installed package
# (kestro_library applies this; the installed kestroConfig.cmake looks up only the packages of
# the third kind):
#   - header-only libraries (CLI11, nlohmann_json) not at all: nothing of them is linked, and
#     their headers are in the system's include path;
#   - compiled libraries that no program has to compile against: linked by library name, so a
#     user's project needs neither their CMake packages nor pkg-config. Every PkgConfig::<prefix>
#     target is of this kind (its names are ${<prefix>_LIBRARIES});
#   - protobuf, gRPC and Threads as the imported targets of their own packages.
# Each entry of the second kind is "<target>=<library names separated by ,>"; each of the third
# "<target>=<pkg-config module>" ("-pthread" stands for the flag itself).
set(KESTRO_HEADER_ONLY_EXTERNALS CLI11::CLI11 nlohmann_json::nlohmann_json)
set(KESTRO_LINK_ONLY_EXTERNALS
  "glog::glog=glog"
  "OpenSSL::Crypto=crypto"
  "OpenSSL::SSL=ssl"
  "ZLIB::ZLIB=z")
set(KESTRO_PACKAGE_EXTERNALS
  "Threads::Threads=-pthread"
  "protobuf::libprotobuf=protobuf"
  "gRPC::grpc++=grpc++"
  "gRPC::grpc=grpc")
