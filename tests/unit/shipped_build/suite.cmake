# This suite is built as the shipped program is: its own copies of the development and test
# switches, compiled with the switches off, take the place of the core library's (which the
# linker then leaves out, as nothing else is in them).
set(VORLENT_SWITCH_SOURCES ${PROJECT_SOURCE_DIR}/src/platform/development_settings.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/test_settings.cpp)
target_sources(${suite}_tests PRIVATE ${VORLENT_SWITCH_SOURCES})
set_source_files_properties(${VORLENT_SWITCH_SOURCES} PROPERTIES
  COMPILE_DEFINITIONS "VORLENT_DEVELOPMENT_SETTINGS=0;VORLENT_TEST_SETTINGS=0"
  SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
target_compile_definitions(${suite}_tests PRIVATE VORLENT_UPDATE_HOST_FOR_TESTS="${VORLENT_UPDATE_HOST}")
