# Benchmarks of the package subsystem: built on request only, never run as
# tests. Included by tests/CMakeLists.txt.
if("package" IN_LIST UPFW_FOLDERS)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(package_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bench/verify_buffer_bench.cpp)
    target_link_libraries(package_bench PRIVATE upfw_static benchmark::benchmark)
    target_include_directories(package_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(package_bench PRIVATE ${UPFW_WARNINGS})
  endif()
endif()

# The minisign program makes real key and signature files for the signature
# tests; without it only those tests are skipped (the others make their files
# with libsodium directly).
if(TARGET package_tests)
  find_program(UPFW_MINISIGN minisign)
  if(UPFW_MINISIGN)
    target_compile_definitions(package_tests PRIVATE UPFW_TEST_MINISIGN="${UPFW_MINISIGN}")
  else()
    message(STATUS "minisign not found: the signature tests with minisign's own files are skipped")
  endif()
endif()
