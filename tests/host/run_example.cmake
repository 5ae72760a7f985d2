# Runs the built program with the README's arguments in a fresh directory and checks
# the example's preview page: exit code 0, a non-empty vertex array that ends where the
# program's path ends (the last rapid, to x 0, y 0 at z 5) and the listing.
# cmake -DVORDASH=<program> -DEXAMPLES=<repo>/examples -DWORK=<directory> -P run_example.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${VORDASH} nif=html searchpath=${EXAMPLES}/ file=flange.jyx
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE code
  ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "vordash exited with ${code}:\n${err}")
endif()
set(page ${WORK}/flange.jyx.html)
if(NOT EXISTS ${page})
  message(FATAL_ERROR "no page ${page}")
endif()
file(READ ${page} html)
# The first vertex line: three numbers.
if(NOT html MATCHES "\t\t-?[0-9.e+-]+,  -?[0-9.e+-]+,  -?[0-9.e+-]+,\n")
  message(FATAL_ERROR "the page holds no vertex")
endif()
# The last vertex: the end of the last move, not a sample short of it.
if(NOT html MATCHES "\n\t\t0,  0,  5,\n\t\\]; /\\* VERTICES_END \\*/")
  string(FIND "${html}" "/* VERTICES_END */" end)
  math(EXPR from "${end} - 120")
  string(SUBSTRING "${html}" ${from} 120 last)
  message(FATAL_ERROR "the path does not end at the program's end (0, 0, 5):\n${last}")
endif()
string(FIND "${html}" "bolt&nbsp;circle" listed)
if(listed EQUAL -1)
  message(FATAL_ERROR "the page does not list the example")
endif()
