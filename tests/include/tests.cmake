# The public header must stay plain C11: other programs on the device include
# it from C. Built strictly, without the project's C++ settings, and run as a
# test so cross builds check the layouts on the target too.
add_executable(upfw_header_c ${CMAKE_CURRENT_LIST_DIR}/header_check.c)
set_target_properties(upfw_header_c PROPERTIES
  C_STANDARD 11
  C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
target_include_directories(upfw_header_c PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(upfw_header_c PRIVATE
  -Wall -Wextra -Wpedantic -Wstrict-prototypes -Wmissing-prototypes -Werror)
add_test(NAME include.c_header_layout COMMAND upfw_header_c)
