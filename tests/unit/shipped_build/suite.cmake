# This suite is built as the shipped program is: its own copy of the development switch,
# compiled with the switch off, takes the place of the core library's (which the linker then
# leaves out, as nothing else is in it).
set(VORLENT_SWITCH_SOURCE ${PROJECT_SOURCE_DIR}/src/platform/development_settings.cpp)
target_sources(${suite}_tests PRIVATE ${VORLENT_SWITCH_SOURCE})
set_source_files_properties(${VORLENT_SWITCH_SOURCE} PROPERTIES COMPILE_DEFINITIONS VORLENT_DEVELOPMENT_SETTINGS=0
  SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
target_compile_definitions(${suite}_tests PRIVATE VORLENT_UPDATE_HOST_FOR_TESTS="${VORLENT_UPDATE_HOST}")
