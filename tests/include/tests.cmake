# The public header must stay plain C11: other programs on the device include
# it from C. Built strictly, without the project's C++ settings, and run as a
# test so cross builds check the layouts on the target too.
set(upfw_header_c_options -Wall -Wextra -Wpedantic -Wstrict-prototypes -Wmissing-prototypes -Werror)

add_executable(upfw_header_c ${CMAKE_CURRENT_LIST_DIR}/header_check.c)
set_target_properties(upfw_header_c PROPERTIES
  C_STANDARD 11
  C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
target_include_directories(upfw_header_c PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(upfw_header_c PRIVATE ${upfw_header_c_options})
add_test(NAME include.c_header_layout COMMAND upfw_header_c)

# With zlib's header, in either order: both declare crc32. The check is the
# compilation; only the header is used, zlib is not linked.
include(CheckIncludeFile)
check_include_file(zlib.h UPFW_HAVE_ZLIB_H)
if(UPFW_HAVE_ZLIB_H)
  foreach(order zlib_first upfw_first)
    if(order STREQUAL zlib_first)
      set(test_name include.c_header_after_zlib)
    else()
      set(test_name include.c_header_before_zlib)
    endif()
    add_executable(upfw_header_${order} ${CMAKE_CURRENT_LIST_DIR}/${order}.c)
    set_target_properties(upfw_header_${order} PROPERTIES
      C_STANDARD 11
      C_STANDARD_REQUIRED ON
      C_EXTENSIONS OFF)
    target_include_directories(upfw_header_${order} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_compile_options(upfw_header_${order} PRIVATE ${upfw_header_c_options})
    add_test(NAME ${test_name} COMMAND upfw_header_${order})
  endforeach()
else()
  message(STATUS "zlib.h not found: upfw.h is not checked together with it")
endif()

# The layers hold calls, not only includes: no folder file outside the C
# entry files uses an exported entry point.
if(CMAKE_NM)
  set(upfw_folder_objects)
  foreach(folder IN LISTS UPFW_FOLDERS)
    list(APPEND upfw_folder_objects "$<TARGET_OBJECTS:upfw_${folder}>")
  endforeach()
  add_test(NAME include.entry_calls_only_in_entry_files
    COMMAND ${CMAKE_COMMAND}
      -DNM=${CMAKE_NM}
      -DLIST=${PROJECT_SOURCE_DIR}/include/upfw.exports
      "-DOBJECTS=$<JOIN:${upfw_folder_objects},|>"
      "-DENTRY_FILES=$<JOIN:${UPFW_C_ENTRY_FILES},|>"
      -P ${CMAKE_CURRENT_LIST_DIR}/check_entry_calls.cmake)
endif()
