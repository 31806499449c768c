# These tests fetch from the local HTTPS test server (tests/signing) and verify the signed
# test installers made there.
add_dependencies(${suite}_tests vorlent_test_signing)
set_tests_properties(${suite} PROPERTIES
  FIXTURES_REQUIRED https_test_server
  ENVIRONMENT "VORLENT_TEST_HTTPS_STATE=${CMAKE_BINARY_DIR}/tests/signing/server;VORLENT_TEST_SIGNING_FILES=${CMAKE_BINARY_DIR}/tests/signing/files")
target_compile_definitions(${suite}_tests PRIVATE VORLENT_UPDATE_PUBLISHER_FOR_TESTS="${VORLENT_UPDATE_PUBLISHER}")
