# Test programs run under Wine in a prefix that belongs to this build tree. The wrapper
# creates the prefix on first use and keeps our stand-in tools installed in it.
set(VORLENT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VORLENT_STANDIN_EXE ${CMAKE_BINARY_DIR}/tests/standin/vorlent-standin.exe)
configure_file(${PROJECT_SOURCE_DIR}/tests/harness/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)

# Hands a test its time limit, so that tests/harness/watch-output (which wine-run goes through,
# and which the suites run from outside put before their command) names what keeps the test
# from ending before ctest cuts it off. Call after the test's TIMEOUT is set; ENVIRONMENT set
# later must be appended.
function(vorlent_watch_test_output test)
  get_test_property(${test} TIMEOUT limit)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VORLENT_TEST_TIMEOUT=${limit}")
endfunction()

# What Wine writes when a program crashes: "wine: Unhandled page fault on …" as the crash
# happens, and winedbg's "Unhandled exception: …" with the backtrace. winedbg then ends the
# program, but now and then with exit status 0: a suite whose program crashed fails on these
# lines whatever its status.
set(VORLENT_CRASH_PATTERN "wine: Unhandled |Unhandled exception: ")
function(vorlent_fail_on_crash test)
  set_property(TEST ${test} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "${VORLENT_CRASH_PATTERN}")
endfunction()

# Every ctest entry of the calling folder fails on a crash, also one whose checks passed without
# what crashed (a stand-in, the service, the desktop program of an end-to-end case): each folder
# that adds tests calls this after its last add_test. A case that crashes something on purpose
# checks that crash itself and keeps its text out of its output.
function(vorlent_fail_on_crash_in_folder)
  get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
  foreach(test IN LISTS tests)
    vorlent_fail_on_crash(${test})
  endforeach()
endfunction()
