# cmake -DINPUT=<PEM file> -DOUTPUT=<.cpp> -P embed_roots.cmake
# Writes a source file holding the PEM bytes of INPUT as `public_roots()`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
  message(FATAL_ERROR "embed_roots: ${INPUT} is empty")
endif()
# Sixty-four bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){64})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT}; do not edit.
#include <string_view>

#include \"http/http.hpp\"

namespace {
const unsigned char kRoots[${byte_count}] = {
${bytes}
};
}  // namespace

namespace launcher_lib::http {
std::string_view public_roots() noexcept { return {reinterpret_cast<const char*>(kRoots), sizeof kRoots}; }
}  // namespace launcher_lib::http
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
