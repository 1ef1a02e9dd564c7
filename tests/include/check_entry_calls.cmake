# Only the C entry files (UPFW_C_ENTRY_FILES in CMakeLists.txt) may use the
# library's exported entry points: every other file of the folders reaches
# the work of the folders below through their C++ functions, so that the
# build's layers hold calls as well as includes. Reads the undefined symbols
# of each folder object with NM and fails on any exported name (from LIST,
# upfw.exports) used by an object whose source is not an entry file.
#
#   cmake -DNM=nm -DLIST=upfw.exports -DOBJECTS=a.o|b.o -DENTRY_FILES=cli/x.cpp|... -P check_entry_calls.cmake

cmake_minimum_required(VERSION 3.16)

foreach(var NM LIST OBJECTS ENTRY_FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_entry_calls: ${var} not given")
  endif()
endforeach()
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" entry_files "${ENTRY_FILES}")

file(STRINGS "${LIST}" list_lines REGEX "^(function|data) ")
set(exported)
foreach(line IN LISTS list_lines)
  string(REGEX REPLACE "^(function|data) " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(LENGTH exported exported_count)
if(exported_count EQUAL 0)
  message(FATAL_ERROR "check_entry_calls: no exported names in ${LIST}")
endif()

set(problems)
set(checked 0)
foreach(object IN LISTS objects)
  # .../CMakeFiles/upfw_<folder>.dir/[./]<folder>/<file>.cpp.o
  if(NOT object MATCHES "/upfw_[a-z]+\\.dir/(\\./)?(.+)\\.o$")
    list(APPEND problems "cannot tell the source of ${object}")
    continue()
  endif()
  set(source ${CMAKE_MATCH_2})
  if(source IN_LIST entry_files)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND problems "${NM} -u ${object} failed")
    continue()
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" symbols "${undefined}")
  foreach(symbol IN LISTS symbols)
    if(symbol IN_LIST exported)
      list(APPEND problems "${source} uses the exported entry point ${symbol} (only the C entry files may)")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  list(APPEND problems "no folder object outside the entry files was checked")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "entry-point calls outside the C entry files:\n  ${text}")
endif()
message(STATUS "${checked} objects use no exported entry point")
