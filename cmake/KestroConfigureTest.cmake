# Configures the project twice in scratch directories, the way a newcomer first does:
#   - without gRPC and glog (as if their Debian packages were missing): the configure must fail
#     naming both packages and scripts/install-deps.sh, not with CMake's stock message;
#   - with everything: the configure must print no "Could NOT find" line on its way.
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch> -P KestroConfigureTest.cmake
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/missing -G Ninja
    -DCMAKE_DISABLE_FIND_PACKAGE_gRPC=ON -DCMAKE_DISABLE_FIND_PACKAGE_glog=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "configure without gRPC and glog succeeded:\n${out}")
endif()
foreach(expected "gRPC \\(Debian: libgrpc\\+\\+-dev" "glog \\(Debian: libgoogle-glog-dev\\)"
                 "scripts/install-deps.sh")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "configure without gRPC and glog does not say \"${expected}\":\n${out}")
  endif()
endforeach()
if(out MATCHES "Config\\.cmake")
  message(FATAL_ERROR "configure without gRPC and glog gives CMake's stock message:\n${out}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/complete -G Ninja
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
if(out MATCHES "Could NOT find[^\n]*")
  message(FATAL_ERROR "configure prints \"${CMAKE_MATCH_0}\":\n${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
