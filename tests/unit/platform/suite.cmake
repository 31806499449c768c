# A program that starts a tool through run_process and ends itself the moment the tool exists.
add_executable(killed_launcher ${CMAKE_CURRENT_LIST_DIR}/killed_launcher/killed_launcher.cpp
  $<TARGET_OBJECTS:vorlent_test_seams>)
target_include_directories(killed_launcher PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(killed_launcher PRIVATE vorlent_core)
target_link_options(killed_launcher PRIVATE -municode)
add_dependencies(${suite}_tests killed_launcher)
target_compile_definitions(${suite}_tests PRIVATE KILLED_LAUNCHER_EXE="$<TARGET_FILE:killed_launcher>")
# One case starts 16000 threads, 32 at a time, and takes most of the suite's time on a busy
# machine: 178 of 213 s on two cores beside eight busy loops, where the whole suite took up to
# 282 s of its 300. It runs as a ctest entry of its own, beside the rest, with a limit of about
# three times its busy run; the rest keep the suites' limit, and the watchdog names the case near
# its own limit.
set(VORLENT_THREAD_STARTS_CASE BackgroundThreads.EveryStartRunsItsOwnWorkOnceWhileOthersEnd)
set_property(TEST ${suite} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${VORLENT_THREAD_STARTS_CASE}")
add_test(NAME ${suite}_thread_starts COMMAND ${suite}_tests --gtest_brief=1 --gtest_color=no
         --gtest_filter=${VORLENT_THREAD_STARTS_CASE})
set_tests_properties(${suite}_thread_starts PROPERTIES TIMEOUT 720 LABELS unit
                     ENVIRONMENT "VORLENT_TEST_REPORT_AT=660")
vorlent_watch_test_output(${suite}_thread_starts)
vorlent_fail_on_crash(${suite}_thread_starts)
