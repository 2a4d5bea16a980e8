# Compiles files into the program as read-only bytes.
#
# Included: defines shell_embed_files(TARGET NAME fn NAMESPACE ns BASE dir FILES rel...),
# which adds to TARGET a generated source defining
#   std::span<const launcher_lib::shell::EmbeddedFile> ns::fn();
# one entry per file, keyed "/" + its path relative to BASE, in the order given.
# The function is declared by hand in a header of the module.
#
# Run with -P (by the build): writes that source from -DOUTPUT, -DNAME,
# -DNAMESPACE, -DBASE and -DFILES (relative paths joined with "|").

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(SHELL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "")

  function(shell_embed_files target)
    cmake_parse_arguments(E "" "NAME;NAMESPACE;BASE" "FILES" ${ARGN})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_NAME}.cpp)
    set(inputs)
    foreach(file IN LISTS E_FILES)
      list(APPEND inputs ${E_BASE}/${file})
    endforeach()
    string(JOIN "|" joined ${E_FILES})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAME=${E_NAME} -DNAMESPACE=${E_NAMESPACE}
              -DBASE=${E_BASE} -DFILES=${joined} -P ${SHELL_EMBED_SCRIPT}
      DEPENDS ${inputs} ${SHELL_EMBED_SCRIPT}
      COMMENT "Embedding ${E_NAME}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endfunction()
  return()
endif()

string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${BASE}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    set(bytes "0x00")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  endif()
  string(APPEND arrays "// ${file}\nconst unsigned char k${index}[] = {\n${bytes}\n};\n")
  string(APPEND entries "    {\"/${file}\", {reinterpret_cast<const char*>(k${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${BASE}; do not edit.
#include <span>
#include <string_view>

#include \"shell/embedded.hpp\"

namespace {
${arrays}
const launcher_lib::shell::EmbeddedFile kFiles[] = {
${entries}};
}  // namespace

namespace ${NAMESPACE} {
std::span<const launcher_lib::shell::EmbeddedFile> ${NAME}() { return kFiles; }
}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
