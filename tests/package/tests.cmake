# Benchmarks of the package subsystem: built on request only, never run as
# tests. Included by tests/CMakeLists.txt.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(package_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bench/verify_buffer_bench.cpp)
  target_link_libraries(package_bench PRIVATE upfw_static benchmark::benchmark)
  target_include_directories(package_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(package_bench PRIVATE ${UPFW_WARNINGS})
endif()
