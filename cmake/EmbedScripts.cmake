# The driver scripts (src/drivers/scripts/*.ps1) become string constants of the core
# library: `<name>_script` in namespace vorlent::drivers::scripts, declared in
# drivers/driver_scripts.h. Editing a script re-runs the configure step.
file(GLOB VORLENT_PS1_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/drivers/scripts/*.ps1)
set(VORLENT_EMBEDDED_SCRIPTS "// Generated from src/drivers/scripts/*.ps1 by cmake/EmbedScripts.cmake.\n")
string(APPEND VORLENT_EMBEDDED_SCRIPTS "#include \"drivers/driver_scripts.h\"\n\nnamespace vorlent::drivers::scripts {\n")
foreach(script IN LISTS VORLENT_PS1_SCRIPTS)
  get_filename_component(script_name ${script} NAME_WE)
  file(READ ${script} script_text)
  string(FIND "${script_text}" ")vorlent_ps1\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${script} holds the embedding delimiter")
  endif()
  string(APPEND VORLENT_EMBEDDED_SCRIPTS "extern const std::string_view ${script_name}_script = R\"vorlent_ps1(${script_text})vorlent_ps1\";\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
endforeach()
string(APPEND VORLENT_EMBEDDED_SCRIPTS "}  // namespace vorlent::drivers::scripts\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/driver_scripts.cpp CONTENT "${VORLENT_EMBEDDED_SCRIPTS}" @ONLY)
target_sources(vorlent_core PRIVATE ${CMAKE_BINARY_DIR}/generated/driver_scripts.cpp)
