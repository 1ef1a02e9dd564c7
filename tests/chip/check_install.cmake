# Installs the build tree into a scratch prefix and builds a small C program
# against the installed copy only, the two ways another project finds it:
# through pkg-config (upfw.pc) and through CMake (find_package(upfw)), each
# once with the shared library and once with the static one. Every build
# must print the expected CRC-32, MD5 and table entries and fail to load the
# environment cleanly, as on any machine without the recorder's flash.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIBDIR=lib -DCC=gcc -DCC_FLAGS="a|b"
#         -DEMULATOR="qemu-arm|-L|..." -DPKG_CONFIG=pkg-config -DSODIUM_PC_DIR=/usr/lib/.../pkgconfig
#         -DSOURCE=library_client.c -DVERSION=1.2.3 -DGENERATOR=Ninja -DMAKE_PROGRAM=/usr/bin/ninja
#         [-DTOOLCHAIN=armhf-toolchain.cmake]
#         -P check_install.cmake
# List arguments use '|' between their elements.

foreach(var BUILD_DIR WORK_DIR LIBDIR CC SOURCE PKG_CONFIG VERSION GENERATOR)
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
set(cmake_package_dir "${libdir}/cmake/upfw")
foreach(file include/upfw.h include/upfw_records.h ${LIBDIR}/libupfw.a ${LIBDIR}/libupfw.so ${LIBDIR}/pkgconfig/upfw.pc
    ${LIBDIR}/cmake/upfw/upfwConfig.cmake ${LIBDIR}/cmake/upfw/upfwConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The project's version, from its one place, in the man page's title line.
if(DEFINED MANDIR)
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
# run_client NAME PROGRAM: runs it and collects what differs from the
# expected output.
function(run_client name program)
  execute_process(COMMAND ${emulator} "${program}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failures "${name}: exit status ${rc}")
  endif()
  if(NOT out STREQUAL expected_out)
    list(APPEND failures "${name}: standard output\n---\n${out}---\nexpected\n---\n${expected_out}---")
  endif()
  if(NOT err STREQUAL expected_err)
    list(APPEND failures "${name}: standard error\n---\n${err}---\nexpected\n---\n${expected_err}---")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(kind shared static)
  set(program "${WORK_DIR}/library_client_${kind}")
  execute_process(COMMAND "${CC}" ${cc_flags} -std=c11 -Wall -Wextra -Wpedantic -Werror
      "${SOURCE}" ${${kind}_flags} "-Wl,-rpath,${libdir}" -o "${program}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${kind} client failed (${rc}):\n${out}${err}")
  endif()
  run_client("pkg-config ${kind}" "${program}")
endforeach()

# The same client as a CMake project: a C-only one, which must get from the
# package alone the include directory, the library, and for the archive its
# libsodium and C++ runtime. The package must refuse a newer major version,
# and only the scratch prefix may answer for upfw.
set(project_dir "${WORK_DIR}/cmake_client")
set(project_build "${WORK_DIR}/cmake_client/build")
file(MAKE_DIRECTORY "${project_dir}")
file(WRITE "${project_dir}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(upfw_cmake_client LANGUAGES C)
find_package(upfw 999 QUIET)
if(upfw_FOUND)
  message(FATAL_ERROR \"find_package(upfw 999) accepted version \${upfw_VERSION}\")
endif()
find_package(upfw ${VERSION} EXACT REQUIRED)
if(NOT upfw_DIR STREQUAL \"${cmake_package_dir}\")
  message(FATAL_ERROR \"upfw found in \${upfw_DIR}, not in the scratch prefix\")
endif()
foreach(kind shared static)
  add_executable(library_client_\${kind} \"${SOURCE}\")
  set_target_properties(library_client_\${kind} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(library_client_\${kind} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endforeach()
target_link_libraries(library_client_shared PRIVATE upfw::upfw)
target_link_libraries(library_client_static PRIVATE upfw::upfw_static)
")
list(JOIN cc_flags " " cc_flags_text)
set(configure_args -S "${project_dir}" -B "${project_build}" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${cc_flags_text}"
  "-DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(TOOLCHAIN)
  list(APPEND configure_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" ${configure_args}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the CMake client failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${project_build}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the CMake client failed (${rc}):\n${out}${err}")
endif()
foreach(kind shared static)
  run_client("find_package ${kind}" "${project_build}/library_client_${kind}")
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "The installed library does not serve a C program as expected:\n${text}")
endif()
message(STATUS "installed library: shared and static C clients built through pkg-config and find_package and ran")
