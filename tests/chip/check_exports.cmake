# Compares three views of the library's exported surface, in both directions:
#   - the checked-in list (LIST: lines "function NAME" / "data NAME"),
#   - the declarations marked UPFW_API in the public header (HEADER),
#   - the dynamic symbol table of the shared library (LIB, read with NM).
# A C++ (mangled) name, a missing or an extra symbol, or a table exported as
# code (or a function as data) fails the check.
#
#   cmake -DNM=nm -DLIB=libupfw.so -DHEADER=upfw.h -DLIST=upfw.exports -P check_exports.cmake

foreach(var NM LIB HEADER LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} not given")
  endif()
endforeach()

set(problems)

# ---- the checked-in list --------------------------------------------------
file(STRINGS "${LIST}" list_lines)
set(list_functions)
set(list_data)
foreach(line IN LISTS list_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  elseif(line MATCHES "^function ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND list_functions ${CMAKE_MATCH_1})
  elseif(line MATCHES "^data ([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND list_data ${CMAKE_MATCH_1})
  else()
    list(APPEND problems "unreadable line in ${LIST}: '${line}'")
  endif()
endforeach()

# ---- the header -------------------------------------------------------------
# Every UPFW_API declaration starts on its own line and names its entry point
# on that line: a table as "NAME[", a function as "NAME(".
file(STRINGS "${HEADER}" header_lines REGEX "^[ \t]*UPFW_API[ \t]")
set(header_functions)
set(header_data)
foreach(line IN LISTS header_lines)
  if(line MATCHES "^[ \t]*UPFW_API[ \t]+extern[ \t]" AND line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\[")
    list(APPEND header_data ${CMAKE_MATCH_1})
  elseif(line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
    list(APPEND header_functions ${CMAKE_MATCH_1})
  else()
    list(APPEND problems "unreadable declaration in ${HEADER}: '${line}'")
  endif()
endforeach()

# ---- the library --------------------------------------------------------------
execute_process(COMMAND ${NM} -D --defined-only "${LIB}"
  OUTPUT_VARIABLE nm_output ERROR_VARIABLE nm_error RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIB} failed (${nm_result}): ${nm_error}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(lib_functions)
set(lib_data)
set(lib_other)
foreach(line IN LISTS nm_lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<value> <type> <name>"; the name keeps any C++ mangling.
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND problems "unreadable symbol table line: '${line}'")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(type STREQUAL "T")
    list(APPEND lib_functions ${name})
  elseif(type MATCHES "^[DRB]$")
    list(APPEND lib_data ${name})
  else()
    list(APPEND lib_other "${type} ${name}")
  endif()
endforeach()

# ---- comparisons --------------------------------------------------------------
function(report_difference have_var want_var what)
  set(extra ${${have_var}})
  if(${want_var})
    list(REMOVE_ITEM extra ${${want_var}})
  endif()
  foreach(name IN LISTS extra)
    set(problems ${problems} "${what}: ${name}")
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

report_difference(header_functions list_functions "declared as an exported function in the header but not in the list")
report_difference(list_functions header_functions "exported function in the list but not declared UPFW_API in the header")
report_difference(header_data list_data "declared as an exported table in the header but not in the list")
report_difference(list_data header_data "exported table in the list but not declared UPFW_API in the header")
report_difference(list_functions lib_functions "function not exported by the library (or not with C linkage)")
report_difference(lib_functions list_functions "function exported by the library but not part of its surface")
report_difference(list_data lib_data "table not exported by the library as data")
report_difference(lib_data list_data "data exported by the library but not part of its surface")
foreach(entry IN LISTS lib_other)
  list(APPEND problems "symbol of unexpected kind exported by the library: ${entry}")
endforeach()

list(LENGTH list_functions function_count)
list(LENGTH list_data data_count)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The exported surface of ${LIB} is not the expected one:\n  ${text}")
endif()
message(STATUS "${LIB} exports exactly ${function_count} functions and ${data_count} tables with C linkage")
