# Most of these tests run the stand-in PowerShell and pnputil under Wine, some several times: the
# suite takes about three minutes on a busy machine.
set_tests_properties(${suite} PROPERTIES TIMEOUT 600)
