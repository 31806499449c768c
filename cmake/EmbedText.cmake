# Carries a data file of the source tree inside the program: the file's bytes become a
# constant array in a generated source of `target`, regenerated whenever the file changes.
#   vorlent_embed_text(<target> <file> <symbol>)
# declares, in namespace vorlent::embedded:
#   extern const char <symbol>[];            // the bytes, followed by one NUL
#   extern const std::size_t <symbol>_size;  // without the NUL
function(vorlent_embed_text target file symbol)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  set(out "${CMAKE_BINARY_DIR}/generated/${symbol}.cpp")
  set(text "// Generated from ${file} when the build is configured. Do not edit.\n#include <cstddef>\n\n")
  string(APPEND text "namespace vorlent::embedded {\n\nextern const char ${symbol}[];\nextern const std::size_t ${symbol}_size;\n")
  string(APPEND text "const char ${symbol}[] = {\n${bytes}\n0x00};\nconst std::size_t ${symbol}_size = ${size};\n\n}  // namespace vorlent::embedded\n")
  file(CONFIGURE OUTPUT "${out}" CONTENT "${text}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
