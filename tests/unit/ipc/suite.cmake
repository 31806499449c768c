# The share tests crowd the pipe from processes of their own.
add_dependencies(${suite}_tests pipe_crowd)
target_compile_definitions(${suite}_tests PRIVATE PIPE_CROWD_EXE="$<TARGET_FILE:pipe_crowd>")
