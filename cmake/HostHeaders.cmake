# Header-only libraries from Debian's host packages. Only these headers are linked into a
# build-tree folder: putting the whole /usr/include on the path would shadow MinGW's C library.
set(VORLENT_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${VORLENT_HOST_INCLUDE})
foreach(entry IN ITEMS nlohmann boost xxhash.h xxh3.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  if(NOT EXISTS ${VORLENT_HOST_INCLUDE}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${VORLENT_HOST_INCLUDE}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(vorlent_host_headers INTERFACE)
target_include_directories(vorlent_host_headers SYSTEM INTERFACE ${VORLENT_HOST_INCLUDE})
# xxHash is used header-only; Asio is used without its separately compiled part.
target_compile_definitions(vorlent_host_headers INTERFACE XXH_INLINE_ALL
  BOOST_ASIO_NO_DEPRECATED BOOST_ALL_NO_LIB)
