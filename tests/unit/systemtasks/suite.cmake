# The suite checks that a stopped tool leaves no stand-in running in the prefix: no other suite
# may run stand-ins beside it.
set_tests_properties(${suite} PROPERTIES RUN_SERIAL TRUE)
