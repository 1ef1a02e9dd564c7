# Checks of the library as other programs see it: its exported symbols and
# its installed form. Included by tests/CMakeLists.txt.

set(upfw_chip_tests_dir ${CMAKE_CURRENT_LIST_DIR})

if(CMAKE_NM)
  add_test(NAME chip.exported_symbols
    COMMAND ${CMAKE_COMMAND}
      -DNM=${CMAKE_NM}
      -DLIB=$<TARGET_FILE:upfw_shared>
      -DHEADER=${PROJECT_SOURCE_DIR}/include/upfw.h
      -DLIST=${PROJECT_SOURCE_DIR}/include/upfw.exports
      -P ${upfw_chip_tests_dir}/check_exports.cmake)
else()
  message(WARNING "No nm found for this toolchain: the exported-symbol check is not registered")
endif()

find_program(UPFW_PKG_CONFIG pkg-config)
if(UPFW_PKG_CONFIG)
  set(upfw_client_flags)
  separate_arguments(upfw_client_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
  if(UPFW_SANITIZE)
    list(APPEND upfw_client_flags -fsanitize=address,undefined -fno-omit-frame-pointer)
  endif()
  list(JOIN upfw_client_flags "|" upfw_client_flags)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" upfw_client_emulator)
  # upfw.pc requires libsodium: the check looks up libsodium.pc where this
  # build found it (the target's, when cross-compiling).
  pkg_get_variable(upfw_sodium_pc_dir libsodium pcfiledir)
  add_test(NAME chip.installed_library
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/chip_installed_library
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DMANDIR=${CMAKE_INSTALL_MANDIR}
      -DVERSION=${PROJECT_VERSION}
      -DCC=${CMAKE_C_COMPILER}
      "-DCC_FLAGS=${upfw_client_flags}"
      "-DEMULATOR=${upfw_client_emulator}"
      -DPKG_CONFIG=${UPFW_PKG_CONFIG}
      -DSODIUM_PC_DIR=${upfw_sodium_pc_dir}
      -DSOURCE=${upfw_chip_tests_dir}/library_client.c
      "-DGENERATOR=${CMAKE_GENERATOR}"
      -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
      -P ${upfw_chip_tests_dir}/check_install.cmake)
  set_tests_properties(chip.installed_library PROPERTIES
    SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 600)
else()
  message(WARNING "pkg-config not found: the installed-library check is not registered")
endif()

# A C client that routes and silences the library's messages, linked with the
# shared library as programs on the device are.
add_executable(upfw_message_client ${upfw_chip_tests_dir}/message_client.c)
set_target_properties(upfw_message_client PROPERTIES
  C_STANDARD 11
  C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
target_link_libraries(upfw_message_client PRIVATE upfw_shared)
target_compile_options(upfw_message_client PRIVATE
  -Wall -Wextra -Wpedantic -Wstrict-prototypes -Wmissing-prototypes -Werror)
add_test(NAME chip.c_client_message_handler COMMAND upfw_message_client)
