# Builds examples/first-program the way a user does: against the installed SDK, out of this tree.
#
#   cmake -DMODE=<install|deb> -DBUILD_DIR=<build> -DSOURCE_DIR=<examples/first-program>
#         -DWORK_DIR=<scratch> [-DCXX=... -DCXX_FLAGS=... -DLINKER_FLAGS=... -DLAUNCHER=...]
#         [-DSHARED=ON] -P first_program_test.cmake
#
# MODE install: `cmake --install` into a fresh prefix; MODE deb: `cpack -G DEB`, then the package
# unpacked with `dpkg-deb -x`. Either way the example is configured without the packages a program
# must not need (glog, CLI11, nlohmann_json), built, its mock-monitor test run, and the
# program asked for its plug-ins. MODE install also builds it once with pkg-config alone.
cmake_minimum_required(VERSION 3.25)

foreach(var MODE BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Runs a command; stops the test with its output when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(MODE STREQUAL "install")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(MODE STREQUAL "deb")
  run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/package)
  file(GLOB debs ${WORK_DIR}/package/*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${WORK_DIR}/package, found: ${debs}")
  endif()
  execute_process(COMMAND dpkg-deb --field ${debs} Package Depends OUTPUT_VARIABLE fields)
  if(NOT fields MATCHES "Package: kestro-sdk" OR NOT fields MATCHES "libgrpc\\+\\+-dev")
    message(FATAL_ERROR "unexpected package fields:\n${fields}")
  endif()
  run(dpkg-deb -x ${debs} ${WORK_DIR}/root)
  set(prefix ${WORK_DIR}/root/usr)
else()
  message(FATAL_ERROR "MODE must be install or deb, not ${MODE}")
endif()

# The runtime library is there, without debug information; a shared one with its soname, its
# links and an RPATH that finds the other libraries beside it.
if(SHARED)
  set(runtime_name libkestro_runtime.so.*.*.*)
else()
  set(runtime_name libkestro_runtime.a)
endif()
file(GLOB_RECURSE runtime ${prefix}/lib*/${runtime_name})
if(NOT runtime)
  message(FATAL_ERROR "no ${runtime_name} below ${prefix}")
endif()
execute_process(COMMAND readelf --section-headers --wide ${runtime} OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_info")
  message(FATAL_ERROR "${runtime} was installed with its debug information")
endif()
if(SHARED)
  get_filename_component(libdir ${runtime} DIRECTORY)
  execute_process(COMMAND readelf --dynamic --wide ${runtime} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "SONAME\\)[^\n]*\\[(libkestro_runtime\\.so\\.[0-9]+)\\]")
    message(FATAL_ERROR "${runtime} has no soname libkestro_runtime.so.<major>:\n${dynamic}")
  endif()
  set(soname ${CMAKE_MATCH_1})
  foreach(link ${soname} libkestro_runtime.so)
    if(NOT IS_SYMLINK ${libdir}/${link})
      message(FATAL_ERROR "${libdir}/${link} is not a link to ${runtime}")
    endif()
  endforeach()
  if(NOT dynamic MATCHES "R(UN)?PATH\\)[^\n]*\\[\\$ORIGIN\\]")
    message(FATAL_ERROR "${runtime} does not look for its libraries beside itself:\n${dynamic}")
  endif()
endif()

set(configure_args)
if(CXX)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(LAUNCHER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  -DCMAKE_DISABLE_FIND_PACKAGE_glog=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
  ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --output-on-failure)

# The program itself, started as an engine starts it to learn its plug-ins: it answers with one
# JSON line and ends with the status of every run that does not deploy.
function(check_plugin_query program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env KESTRO_PLUGINS=true ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 32 OR NOT out MATCHES "^{\"plugins\":")
    message(FATAL_ERROR "${program}: status ${status}, output:\n${out}\n${err}")
  endif()
endfunction()
check_plugin_query(${WORK_DIR}/build/first-program)

if(MODE STREQUAL "install")
  # pkg-config alone: the flags of `kestro` build and link the same program.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND pkg-config --cflags --libs kestro
    RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs kestro: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  if(SHARED)
    # The prefix is outside the loader's search path.
    list(APPEND extra -Wl,-rpath,${prefix}/lib)
  endif()
  if(NOT CXX)
    set(CXX c++)
  endif()
  run(${LAUNCHER} ${CXX} -std=c++20 ${extra} ${SOURCE_DIR}/main.cc ${SOURCE_DIR}/queue.cc
    ${flags} -o ${WORK_DIR}/first-program-pkg-config)
  check_plugin_query(${WORK_DIR}/first-program-pkg-config)
endif()
