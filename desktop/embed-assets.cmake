# Writes the C++ source of the embedded asset table: every file under DIST (the built front
# end) as one gzip stream. Run at every build; OUT is rewritten only when it changes, so an
# unchanged front end costs no recompilation.
#   cmake -DDIST=<ui/dist> -DOUT=<generated .cpp> -DWORK=<scratch folder> -P embed-assets.cmake
cmake_minimum_required(VERSION 3.25)

# Writes `content` to `file` unless it holds exactly that already (its time then stays).
function(write_if_changed file content)
  set(previous "")
  if(EXISTS "${file}")
    file(READ "${file}" previous)
  endif()
  if(NOT previous STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()

set(entries "")
set(arrays "")
set(files "")
if(IS_DIRECTORY "${DIST}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
endif()
file(MAKE_DIRECTORY "${WORK}")

set(index 0)
foreach(relative IN LISTS files)
  set(source "${DIST}/${relative}")
  set(packed "${WORK}/asset-${index}.gz")
  # Pages are served with LF line ends, the text a browser parses them into: the hashes of
  # their inline scripts in the content security policy then cover exactly what the browser
  # hashes.
  if(relative MATCHES "\\.html?$")
    file(READ "${source}" page)
    string(REPLACE "\r\n" "\n" page "${page}")
    string(REPLACE "\r" "\n" page "${page}")
    set(source "${WORK}/asset-${index}.html")
    write_if_changed("${source}" "${page}")
  endif()
  file(ARCHIVE_CREATE OUTPUT "${packed}" PATHS "${source}" FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
  file(SIZE "${source}" plain_size)
  file(READ "${packed}" hex HEX)
  # The gzip header's four time bytes hold the moment of packing: zeroed, the same front end
  # always gives the same table, and an up-to-date program is not relinked.
  string(REGEX REPLACE "^(1f8b....)........" "\\100000000" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the long initialiser into lines of 32 bytes.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char asset_${index}[] = {\n${bytes}\n};\n")
  string(REPLACE "\\" "\\\\" key "/${relative}")
  string(REPLACE "\"" "\\\"" key "${key}")
  string(APPEND entries "    {\"${key}\", {asset_${index}, sizeof asset_${index}}, ${plain_size}u},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the built front end when the program is built. Do not edit.\n")
string(APPEND text "#include \"app/host/embedded_assets.h\"\n\nnamespace vorlent::app::host {\n\n")
if(index EQUAL 0)
  string(APPEND text "AssetTable embedded_asset_table() { return {}; }\n")
else()
  string(APPEND text "namespace {\n\n${arrays}\nconst EmbeddedAsset table[] = {\n${entries}};\n\n}  // namespace\n\n")
  string(APPEND text "AssetTable embedded_asset_table() { return table; }\n")
endif()
string(APPEND text "\n}  // namespace vorlent::app::host\n")

write_if_changed("${OUT}" "${text}")
