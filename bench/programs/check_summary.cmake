# Runs tools/bench-programs --quick and checks that it ends well and prints every part of
# its summary: the G-code table with times and the --versus column, the page size of the
# html run, the compile table against luac, each family's largest against its smallest,
# the memory of loops that run against loops that do not, the library's copies, the
# start-up.
# cmake -DPYTHON=<python3> -DTOOL=<repo>/tools/bench-programs -DVORDASH=<program> -DWORK=<directory>
#       -P check_summary.cmake
execute_process(
  COMMAND ${PYTHON} ${TOOL} --quick --vordash ${VORDASH} --versus ${VORDASH} --build ${WORK}
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "bench-programs exited with ${code}:\n${out}\n${err}")
endif()

set(number "[0-9][0-9.,]*")
# A row of the G-code table: input, mode, blocks, seconds, blocks/s, RSS, page, versus.
set(gcode_row "\ngcode[0-9]+ +null +[0-9]+ +${number} +${number} +${number} +- +${number}\n")
set(parts
  "\ninput +mode +blocks +seconds +blocks/s +RSS B/block +HTML B/block +versus s\n"
  "${gcode_row}"
  "\nrunfile[0-9]+ +null +[0-9]+ +${number} +${number} +${number} +- +${number}\n"
  "\npocket[0-9]+ +null +[0-9]+ +${number} +${number} +${number} +- +${number}\n"
  "\ngcode[0-9]+ +html +[0-9]+ +${number} +${number} +${number} +${number} +${number}\n"
  "\ncompile +seconds +RSS MB +luac s +luac MB +x time +x RSS +versus s\n"
  "\nst[0-9]+ +${number} +${number} +${number} +${number} +${number} +${number} +${number}\n"
  "\nlibrary[0-9]+ +${number} +${number} +- +- +- +- +${number}\n"
  "\nst: [0-9]+ lines against [0-9]+: ${number}x the time\n"
  "\nenums: [0-9]+ lines against [0-9]+: ${number}x the time\n"
  "\ntypes: [0-9]+ lines against [0-9]+: ${number}x the time\n"
  "\nfor[0-9]+ against foridle[0-9]+ \\(its loops not run\\): ${number}x the memory\n"
  "\nlibrary x[0-9]+ against x1: ${number}x the time, the same output [0-9]+ times\n"
  "\nstart-up: one-line program ${number} ms, lua5.4 -e '' ${number} ms \\(${number}x\\), versus ${number} ms\n")
set(missing "")
foreach(part IN LISTS parts)
  if(NOT out MATCHES "${part}")
    string(APPEND missing "  ${part}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the summary lacks lines matching:\n${missing}\nin:\n${out}")
endif()
