# The route tests talk to a uniquely named copy of the built service under the prefix's
# Service Control Manager.
add_dependencies(${suite}_tests VorlentService)
target_compile_definitions(${suite}_tests PRIVATE VORLENT_SERVICE_EXE="$<TARGET_FILE:VorlentService>")
