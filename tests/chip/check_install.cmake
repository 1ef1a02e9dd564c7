# Installs the build tree into a scratch prefix and builds a small C program
# against the installed copy only, through pkg-config: once with the shared
# library and once with the static one. Both must print the expected CRC-32,
# MD5 and table entries and fail to load the environment cleanly, as on any
# machine without the recorder's flash.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIBDIR=lib -DCC=gcc -DCC_FLAGS="a|b"
#         -DEMULATOR="qemu-arm|-L|..." -DPKG_CONFIG=pkg-config -DSODIUM_PC_DIR=/usr/lib/.../pkgconfig
#         -DSOURCE=library_client.c
#         -P check_install.cmake
# List arguments use '|' between their elements.

foreach(var BUILD_DIR WORK_DIR LIBDIR CC SOURCE PKG_CONFIG)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_install: ${var} not given")
  endif()
endforeach()
string(REPLACE "|" ";" cc_flags "${CC_FLAGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")

# The program would find the device's environment where there is one.
if(EXISTS /dev/mtd1)
  message("SKIPPED: this machine has /dev/mtd1; the clean failure of the environment load cannot be shown here")
  return()
endif()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(ENV{DESTDIR} "")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(libdir "${prefix}/${LIBDIR}")
foreach(file include/upfw.h ${LIBDIR}/libupfw.a ${LIBDIR}/libupfw.so ${LIBDIR}/pkgconfig/upfw.pc)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The project's version, from its one place, in the man page's title line.
if(DEFINED VERSION AND DEFINED MANDIR)
  file(STRINGS "${prefix}/${MANDIR}/man8/update.8" title LIMIT_COUNT 1)
  if(NOT title MATCHES "^\\.TH UPDATE 8 \"[^\"]*\" \"upfw ${VERSION}\" ")
    message(FATAL_ERROR "installed man page title is '${title}', expected the source \"upfw ${VERSION}\"")
  endif()
endif()

# Only the scratch prefix may answer for upfw (no other upfw.pc); libsodium,
# which upfw.pc requires, comes from the directory of its own .pc that the
# build found.
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${libdir}/pkgconfig:${SODIUM_PC_DIR}")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

function(pkg_config out_var)
  execute_process(COMMAND "${PKG_CONFIG}" ${ARGN} upfw
    OUTPUT_VARIABLE flags ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PKG_CONFIG} ${ARGN} upfw failed (${rc}): ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

pkg_config(shared_flags --cflags --libs)
pkg_config(static_flags --cflags --libs --static)
# Take the archive even though the shared library lies beside it.
list(TRANSFORM static_flags REPLACE "^-lupfw$" "-l:libupfw.a")

set(expected_out
  "crc32 cbf43926\nmd5 25f9e794323b453885f5181f1b624d0b\ncrc32_tab[1] 77073096\ng_part_str[10] all\nqv_env_init -1\n")
set(expected_err "Cannot access MTD device /dev/mtd1: No such file or directory\n")

set(failures)
foreach(kind shared static)
  set(program "${WORK_DIR}/library_client_${kind}")
  execute_process(COMMAND "${CC}" ${cc_flags} -std=c11 -Wall -Wextra -Wpedantic -Werror
      "${SOURCE}" ${${kind}_flags} "-Wl,-rpath,${libdir}" -o "${program}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${kind} client failed (${rc}):\n${out}${err}")
  endif()

  execute_process(COMMAND ${emulator} "${program}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failures "${kind}: exit status ${rc}")
  endif()
  if(NOT out STREQUAL expected_out)
    list(APPEND failures "${kind}: standard output\n---\n${out}---\nexpected\n---\n${expected_out}---")
  endif()
  if(NOT err STREQUAL expected_err)
    list(APPEND failures "${kind}: standard error\n---\n${err}---\nexpected\n---\n${expected_err}---")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "The installed library does not serve a C program as expected:\n${text}")
endif()
message(STATUS "installed library: shared and static C clients built through pkg-config and ran")
