# Cleans of the update cache stop the prefix's update service, which some tests turn into a
# stand-in service of their own: these suites do not overlap.
set_property(TEST ${suite} APPEND PROPERTY RESOURCE_LOCK windows_update_service)
