# zlib and OpenSSL serve the CRC-32 and MD5 tests as independent references.
# They are test-only: the library itself uses neither. Where they are missing
# (a cross build without the target's development packages) the cross-checks
# are compiled out and the known-vector tests still run.
if(TARGET common_tests)
  find_package(ZLIB QUIET)
  if(ZLIB_FOUND)
    target_link_libraries(common_tests PRIVATE ZLIB::ZLIB)
    target_compile_definitions(common_tests PRIVATE UPFW_TEST_HAVE_ZLIB=1)
  else()
    message(STATUS "zlib not found: the CRC-32 cross-check against zlib is not built")
  endif()
  find_package(OpenSSL QUIET COMPONENTS Crypto)
  if(OpenSSL_FOUND)
    target_link_libraries(common_tests PRIVATE OpenSSL::Crypto)
    target_compile_definitions(common_tests PRIVATE UPFW_TEST_HAVE_OPENSSL=1)
  else()
    message(STATUS "OpenSSL not found: the MD5 cross-check against OpenSSL is not built")
  endif()
endif()
