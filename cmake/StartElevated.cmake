# Programs whose work is an administrator's say so in their manifest (requestedExecutionLevel
# highestAvailable): started by an administrator, the system starts them elevated. Under the
# Service Control Manager of Windows the service runs as LocalSystem anyway; Wine from 10 on
# starts every program, and every service its manager starts, with the user's unelevated token
# unless the program's manifest asks for more (Wine 8 starts every one elevated).
set(VORLENT_HIGHEST_AVAILABLE_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/highest-available.manifest)
set(VORLENT_HIGHEST_AVAILABLE_RC ${CMAKE_BINARY_DIR}/highest-available.rc)
file(WRITE ${VORLENT_HIGHEST_AVAILABLE_RC}.in
     "// The program's manifest (resource 1 of type RT_MANIFEST, the one a process starts with).\n"
     "1 24 \"@VORLENT_HIGHEST_AVAILABLE_MANIFEST@\"\n")
configure_file(${VORLENT_HIGHEST_AVAILABLE_RC}.in ${VORLENT_HIGHEST_AVAILABLE_RC} @ONLY)

function(vorlent_start_elevated target)
  target_sources(${target} PRIVATE ${VORLENT_HIGHEST_AVAILABLE_RC})
  set_source_files_properties(${VORLENT_HIGHEST_AVAILABLE_RC} TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS ${VORLENT_HIGHEST_AVAILABLE_MANIFEST})
endfunction()
