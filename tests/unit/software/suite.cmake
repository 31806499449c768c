# Some of these tests write entries under the real Uninstall keys of the prefix, which the
# scans of other suites (the e2e views, the service route) read as well.
set_tests_properties(${suite} PROPERTIES RESOURCE_LOCK uninstall_registry_roots)
