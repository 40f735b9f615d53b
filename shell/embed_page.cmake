# Writes a C++ source holding the page folder and the host script as byte
# arrays, with `plumeo::embeddedPage()` returning them.
# Inputs: ROOT (page folder, every file under it is taken), HOST (host
# script), OUT (the source to write).
file(GLOB_RECURSE FILES RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT FILES)
set(body "")
set(entries "")
set(i 0)
foreach(rel IN LISTS FILES)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR n "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  string(APPEND body "const char f${i}[] = {${hex}0};\n")
  string(APPEND entries "        {\"${rel}\", std::string_view(f${i}, ${n})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(READ "${HOST}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR n "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
string(APPEND body "const char host[] = {${hex}0};\n")

file(WRITE "${OUT}.new" "// Generated from the page folder at build time; do not edit.
#include \"shell/page_data.h\"

namespace plumeo {
namespace {
${body}}  // namespace

PageAssets embeddedPage() {
    return PageAssets{{
${entries}    }, std::string_view(host, ${n})};
}

}  // namespace plumeo
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
