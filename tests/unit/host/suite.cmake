# The program-file tests read the built vorlent.exe; this test program carries the same icon
# group, so that the host window's class can take it as in the program.
add_dependencies(${suite}_tests vorlent)
set(VORLENT_HOST_TESTS_ICON ${PROJECT_SOURCE_DIR}/desktop/vorlent.ico)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${suite}_icon.rc CONTENT "32512 ICON \"@VORLENT_HOST_TESTS_ICON@\"\n" @ONLY)
target_sources(${suite}_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${suite}_icon.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${suite}_icon.rc PROPERTIES OBJECT_DEPENDS ${VORLENT_HOST_TESTS_ICON})
