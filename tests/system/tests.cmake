# Programs that run inside the virtual device (tests/system/run-system-tests
# builds them on demand; neither is part of `all`, so a tree whose library
# is still incomplete builds everything else):
#  - upfw-driver reaches the exported C entry points that no option of the
#    `update` program does, linked statically against the library;
#  - upfw-check decodes flash and package read-backs on its own (own CRC and
#    parsers, no library) and makes test images.
add_executable(upfw_system_driver EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/driver.c)
set_target_properties(upfw_system_driver PROPERTIES OUTPUT_NAME upfw-driver)
target_link_libraries(upfw_system_driver PRIVATE upfw_static)
target_compile_options(upfw_system_driver PRIVATE ${UPFW_WARNINGS})
target_link_options(upfw_system_driver PRIVATE -static)
set_target_properties(upfw_system_driver PROPERTIES UPFW_STATIC_LINK ON)

# upfw-pack as the guest runs it (static): the update benchmark builds its
# package with per-slot versions.
if(TARGET upfw_pack)
  add_executable(upfw_system_pack EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/pack/upfw_pack_main.cpp)
  set_target_properties(upfw_system_pack PROPERTIES OUTPUT_NAME upfw-pack)
  target_link_libraries(upfw_system_pack PRIVATE upfw_packer upfw_static)
  target_compile_options(upfw_system_pack PRIVATE ${UPFW_WARNINGS})
  target_link_options(upfw_system_pack PRIVATE -static)
  set_target_properties(upfw_system_pack PROPERTIES UPFW_STATIC_LINK ON)
endif()

# upfw-env as the host and the guest run it (static): the host builds the
# factory environment image from its text file; the guest, the variants a
# scenario asks for.
if(TARGET upfw_env_tool)
  add_executable(upfw_system_env EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/pack/upfw_env_main.cpp)
  set_target_properties(upfw_system_env PROPERTIES OUTPUT_NAME upfw-env)
  target_link_libraries(upfw_system_env PRIVATE upfw_packer upfw_static)
  target_compile_options(upfw_system_env PRIVATE ${UPFW_WARNINGS})
  target_link_options(upfw_system_env PRIVATE -static)
  set_target_properties(upfw_system_env PROPERTIES UPFW_STATIC_LINK ON)
endif()

add_executable(upfw_system_check EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/check.c)
set_target_properties(upfw_system_check PROPERTIES OUTPUT_NAME upfw-check)
target_compile_options(upfw_system_check PRIVATE ${UPFW_WARNINGS})
target_link_options(upfw_system_check PRIVATE -static)

# upfw-bench: the timing, memory and floor tools of the update benchmark
# (tests/system/run-benchmark); zlib's CRC-32 is the floor's.
find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  add_executable(upfw_system_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bench.c)
  set_target_properties(upfw_system_bench PROPERTIES OUTPUT_NAME upfw-bench)
  target_compile_options(upfw_system_bench PRIVATE ${UPFW_WARNINGS})
  # zlib's archive: the program runs in the guest, linked statically.
  target_include_directories(upfw_system_bench PRIVATE ${ZLIB_INCLUDE_DIRS})
  target_link_libraries(upfw_system_bench PRIVATE -l:libz.a)
  target_link_options(upfw_system_bench PRIVATE -static)
endif()

# upfw-boot-loader: the stand-in for the boot loader's trial-boot step, the
# rule of docs/trial-boot-uboot.txt as tests/support/boot_loader_trial.cpp
# applies it, over the library's environment code.
add_executable(upfw_system_boot_loader EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/boot_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/boot_loader_trial.cpp)
set_target_properties(upfw_system_boot_loader PROPERTIES OUTPUT_NAME upfw-boot-loader)
target_include_directories(upfw_system_boot_loader PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(upfw_system_boot_loader PRIVATE upfw_static)
target_compile_options(upfw_system_boot_loader PRIVATE ${UPFW_WARNINGS})
target_link_options(upfw_system_boot_loader PRIVATE -static)
set_target_properties(upfw_system_boot_loader PROPERTIES UPFW_STATIC_LINK ON)
