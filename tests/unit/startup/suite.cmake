# Many of these tests run the stand-in schtasks under Wine, some several times:
# the suite takes about two minutes on a busy machine.
set_tests_properties(${suite} PROPERTIES TIMEOUT 420)
