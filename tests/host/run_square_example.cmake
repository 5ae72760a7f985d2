# Runs the built program on the README's example of writing a program, as the README
# runs it but from a fresh directory: exit code 0, the printed line and a page.
# cmake -DVORDASH=<program> -DEXAMPLES=<repo>/examples -DWORK=<directory> -P run_square_example.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${VORDASH} nif=html "searchpath=${EXAMPLES}/;${EXAMPLES}/tools/" file=square.jyx
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "vordash exited with ${code}:\n${err}")
endif()
if(NOT out STREQUAL "square 40.000000 mm, depth -5.000000 mm\n")
  message(FATAL_ERROR "the example printed '${out}'")
endif()
if(NOT EXISTS ${WORK}/square.jyx.html)
  message(FATAL_ERROR "no page ${WORK}/square.jyx.html")
endif()
