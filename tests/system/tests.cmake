# Programs that run inside the virtual device (tests/system/run-system-tests
# builds them on demand; none is part of `all`, so a tree whose library is
# still incomplete builds everything else):
#  - upfw-driver reaches the exported C entry points that no option of the
#    `update` program does, linked statically against the library;
#  - upfw-check decodes flash and package read-backs on its own (own CRC and
#    parsers, no library) and makes test images.

# upfw_guest_program(TARGET NAME SOURCES... [LINK ...] [INCLUDE ...]): the
# program NAME (tests/NAME in the build tree, where run-system-tests takes
# it), linked statically, since the guest has no shared libraries; built only
# when asked for.
function(upfw_guest_program target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LINK;INCLUDE")
  add_executable(${target} EXCLUDE_FROM_ALL ${arg_SOURCES})
  # UPFW_STATIC_LINK: libsodium's archive, for those that link the library.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} UPFW_STATIC_LINK ON)
  target_include_directories(${target} PRIVATE ${arg_INCLUDE})
  target_link_libraries(${target} PRIVATE ${arg_LINK})
  target_compile_options(${target} PRIVATE ${UPFW_WARNINGS})
  target_link_options(${target} PRIVATE -static)
endfunction()

upfw_guest_program(upfw_system_driver upfw-driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver.c LINK upfw_static)

# upfw-pack as the guest runs it: the update benchmark builds its package
# with per-slot versions.
if(TARGET upfw_pack)
  upfw_guest_program(upfw_system_pack upfw-pack
    SOURCES ${PROJECT_SOURCE_DIR}/pack/upfw_pack_main.cpp LINK upfw_packer upfw_static)
endif()

# upfw-env as the host and the guest run it: the host builds the factory
# environment image from its text file; the guest, the variants a scenario
# asks for.
if(TARGET upfw_env_tool)
  upfw_guest_program(upfw_system_env upfw-env
    SOURCES ${PROJECT_SOURCE_DIR}/pack/upfw_env_main.cpp LINK upfw_packer upfw_static)
endif()

upfw_guest_program(upfw_system_check upfw-check SOURCES ${CMAKE_CURRENT_LIST_DIR}/check.c)

# upfw-bench: the timing, memory and floor tools of the update benchmark
# (tests/system/run-benchmark); zlib's CRC-32 is the floor's, its archive
# linked in.
find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  upfw_guest_program(upfw_system_bench upfw-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench.c
    INCLUDE ${ZLIB_INCLUDE_DIRS} LINK -l:libz.a)
endif()

# upfw-boot-loader: the stand-in for the boot loader's trial-boot step, the
# rule of docs/trial-boot-uboot.txt as tests/support/boot_loader_trial.cpp
# applies it, over the library's environment code.
upfw_guest_program(upfw_system_boot_loader upfw-boot-loader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/boot_loader_trial.cpp
  INCLUDE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/..
  LINK upfw_static)
