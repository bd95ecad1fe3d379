# The check behind the test docs_reference_complete: filters the public headers (FILTER_COMMAND,
# its arguments separated by "|"), runs Doxygen on them (DOXYGEN, DOXYFILE) and fails on any
# warning about a header.
#   cmake -DFILTER_COMMAND=<command|args> -DDOXYGEN=<exe> -DDOXYFILE=<file> -DWARNINGS=<file>
#         -DINPUT_DIR=<dir> -DSOURCE_DIR=<dir> -DREQUIRE_NONE=ON -P check_reference.cmake
string(REPLACE "|" ";" filter_command "${FILTER_COMMAND}")
execute_process(COMMAND ${filter_command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "reading the headers' comments failed: ${result}")
endif()
file(REMOVE ${WARNINGS})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Doxygen failed: ${result}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/report_warnings.cmake)
