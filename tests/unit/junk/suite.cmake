# Some of these tests place the built engine beside the test programs (an elevated caller runs
# only the engine beside its own program) while others check what happens when none is there:
# the suites that do either must not overlap.
set_tests_properties(${suite} PROPERTIES RESOURCE_LOCK engine_beside_test_programs)
# Cleans of the update cache stop the prefix's update service, which some tests turn into a
# stand-in service of their own: these suites do not overlap.
set_property(TEST ${suite} APPEND PROPERTY RESOURCE_LOCK windows_update_service)
# Many of these tests run the built engine, some through a service of their own: the suite
# takes about two minutes on a busy machine.
set_tests_properties(${suite} PROPERTIES TIMEOUT 420)
