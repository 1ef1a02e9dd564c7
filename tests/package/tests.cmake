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
