# vorlent_e2e_suite(<ctest name> <test file> [TIMEOUT <seconds>] [LOCKS <resource> ...])
#
# One Playwright suite against the built programs under Wine: the test file runs with Node's
# test runner in its own folder. Every suite holds the lock `vorlent_desktop`, because one
# desktop program runs per Wine session, so e2e suites never run side by side.
function(vorlent_e2e_suite name file)
  cmake_parse_arguments(E2E "" "TIMEOUT" "LOCKS" ${ARGN})
  # A suite's own cases take a minute or two; the first to run beside the unit suites on a busy
  # machine waits minutes more for its core and page to start.
  if(NOT E2E_TIMEOUT)
    set(E2E_TIMEOUT 900)
  endif()
  set(locks vorlent_desktop ${E2E_LOCKS})
  # TAP on the output, as the runner writes by default there; the cases it skipped, with their
  # reasons, in a file of their own that scripts/test lists after ctest's summary (the runner
  # makes no folder for it).
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-skips)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/harness/watch-output ${VORLENT_NODE} --test --test-concurrency=1
            --test-reporter=tap --test-reporter-destination=stdout
            --test-reporter=${PROJECT_SOURCE_DIR}/tests/e2e/skip-reporter.mjs
            --test-reporter-destination=${CMAKE_BINARY_DIR}/test-skips/${name}.txt
            ${CMAKE_CURRENT_SOURCE_DIR}/${file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VORLENT_BUILD_DIR=${CMAKE_BINARY_DIR}"
    RESOURCE_LOCK "${locks}"
    TIMEOUT ${E2E_TIMEOUT}
    LABELS e2e)
  vorlent_watch_test_output(${name})
endfunction()
