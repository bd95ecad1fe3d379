# Prints how many warnings Doxygen wrote to WARNINGS, and each of them.
#   cmake -DWARNINGS=<file> [-DINPUT_DIR=<dir> -DSOURCE_DIR=<dir>] [-DREQUIRE_NONE=ON] -P ...
# Doxygen reads the filtered copies of the headers below INPUT_DIR; a warning about a copy whose
# header lies at the same relative path below SOURCE_DIR is shown with the header's path (the line
# numbers are the same). With REQUIRE_NONE, a warning about a header fails the script; warnings
# about the guide (a Markdown page) are shown but do not.
if(EXISTS ${WARNINGS})
  file(STRINGS ${WARNINGS} lines REGEX "warning:")
else()
  set(lines)
endif()
set(undocumented 0)
set(about_headers 0)
foreach(line IN LISTS lines)
  if(INPUT_DIR AND line MATCHES "^${INPUT_DIR}/([^:]+)(:.*)$")
    if(EXISTS ${SOURCE_DIR}/${CMAKE_MATCH_1})
      set(line "${SOURCE_DIR}/${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
  endif()
  if(line MATCHES "is not documented")
    math(EXPR undocumented "${undocumented} + 1")
  endif()
  if(NOT line MATCHES "^[^:]*\\.md:")
    math(EXPR about_headers "${about_headers} + 1")
  endif()
  message("${line}")
endforeach()
list(LENGTH lines count)
message("Doxygen: ${count} warnings (${undocumented} undocumented public symbols) in ${WARNINGS}")
if(REQUIRE_NONE AND about_headers GREATER 0)
  message(FATAL_ERROR "${about_headers} warnings about the public headers: every public symbol "
    "needs a comment above its declaration (see docs/doxygen_filter.py for how comments are read)")
endif()
