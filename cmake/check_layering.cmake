# The layering check (cmake/Layering.cmake says what holds); lists every fault, then fails.
#   -DROOT=<source tree> -DDATA=<file>: DATA sets LAYERS (the layer folders under src/,
#   lowest first), LINKS_<i> (the layers the library of layer i links directly), FOLDERS
#   (folders under ROOT) and, for folder i, TARGET_<i> (its target) and ALLOWED_<i> (the
#   layers that target links, directly or not).
cmake_minimum_required(VERSION 3.25)
include(${DATA})

set(faults)

set(index 0)
foreach(layer IN LISTS LAYERS)
  foreach(linked IN LISTS LINKS_${index})
    list(FIND LAYERS ${linked} linkedIndex)
    if(linkedIndex GREATER_EQUAL index)
      list(APPEND faults "the library of ${layer} links ${linked}, which is not listed before ${layer}")
    endif()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

# An include path that starts with a layer's folder names a header of that layer.
list(JOIN LAYERS "|" alternatives)
set(layer_pattern "^(${alternatives})/")
set(index 0)
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.def
       ${ROOT}/${folder}/*.inc)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "${layer_pattern}")
        set(layer ${CMAKE_MATCH_1})
        if(NOT layer IN_LIST ALLOWED_${index})
          list(APPEND faults "${file} includes \"${header}\": ${layer} is not linked by ${TARGET_${index}}")
        endif()
      endif()
    endforeach()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

if(faults)
  # One fault a line, unwrapped, before the error.
  list(JOIN faults "\n" text)
  message(NOTICE "${text}")
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} layering faults")
endif()
