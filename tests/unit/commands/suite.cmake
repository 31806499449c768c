# The table test covers every command of the desktop program, as its wiring registers them.
target_link_libraries(${suite}_tests PRIVATE vorlent_desktop_wiring)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR})
