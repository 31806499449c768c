# A program that starts a tool through run_process and ends itself the moment the tool exists.
add_executable(killed_launcher ${CMAKE_CURRENT_LIST_DIR}/killed_launcher/killed_launcher.cpp
  $<TARGET_OBJECTS:vorlent_test_seams>)
target_include_directories(killed_launcher PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(killed_launcher PRIVATE vorlent_core)
target_link_options(killed_launcher PRIVATE -municode)
add_dependencies(${suite}_tests killed_launcher)
target_compile_definitions(${suite}_tests PRIVATE KILLED_LAUNCHER_EXE="$<TARGET_FILE:killed_launcher>")
