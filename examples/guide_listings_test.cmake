# Checks that docs/writing-programs.md shows the files of examples/first-program as they are, so
# that the guide cannot drift from the code the first_program tests build.
#   cmake -DGUIDE=<docs/writing-programs.md> -DEXAMPLE_DIR=<examples/first-program> -P ...
file(READ ${GUIDE} guide)
foreach(entry "cpp;queue.h" "cpp;queue.cc" "cpp;main.cc" "cpp;queue_test.cc" "cmake;CMakeLists.txt")
  list(GET entry 0 lang)
  list(GET entry 1 name)
  file(READ ${EXAMPLE_DIR}/${name} content)
  string(FIND "${guide}" "```${lang}\n${content}```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${GUIDE} does not show ${EXAMPLE_DIR}/${name} as it is: copy the file "
      "into its code block again")
  endif()
endforeach()
