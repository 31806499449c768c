# The programs' wiring lives beside the programs, in libraries of their own.
target_link_libraries(${suite}_tests PRIVATE vorlent_desktop_wiring vorlent_service_wiring)
target_include_directories(${suite}_tests PRIVATE ${PROJECT_SOURCE_DIR})
