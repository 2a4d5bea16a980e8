# Who may include whom, enforced by the build.
#
# Include roots. A launcher module keeps its headers beside its sources
# (launcher/src/http/http.hpp, included as "http/http.hpp"). Putting
# launcher/src itself on the include path would let any module include any
# other, so no target gets it: each module has two include roots of its own in
# the build tree, made at configure time of symbolic links to its headers,
#
#   <build>/module-roots/public/<target>/<prefix>/...  its public headers: every
#       .hpp of its folder but those under tests/ and detail/; given to the
#       module and to whoever links it (PUBLIC);
#   <build>/module-roots/own/<target>/<prefix>/...     all its headers, private
#       ones and test support included; given to the module's own sources and
#       its own test program only.
#
# <prefix> is the module's name ("http"), or the folder's path for a target in
# a subfolder of another ("shell/gtk", "core/main"), so every include keeps the
# spelling it has always had and resolves only where the module is linked: a
# module that does not link launcher_shell cannot include "shell/app.hpp". A
# subfolder that another target claims belongs to that target alone. The
# globs are CONFIGURE_DEPENDS: adding, moving or removing a header re-runs the
# configuration, which remakes the links. Compiler messages name a header by
# its link (module-roots/...), which leads to the same file.
#
# Libraries with an include/ folder (common, pack, distribution, power,
# testkit) already have a root of their own and need nothing of this.
#
# Layers. Dependencies point down only, and what a target links decides what it
# can include; the rules below are checked over every target's whole link
# closure once all of them are known, so breaking one fails the configuration
# and an include across a line fails to compile (the Fences.* tests prove it):
#   - common, pack, distribution and power know nothing of the launcher;
#   - no launcher module but the core reaches the shell (the update engine, the
#     account and feed modules, the transport and the test tooling among them);
#   - the shell reaches none of the core, the update engine, the account and
#     feed modules.

set(AVORANE_ROOTS ${CMAKE_BINARY_DIR}/module-roots)

# avorane_header_root(TARGET DIR folder PREFIX prefix): gives TARGET the two
# include roots above, made of the headers under `folder`.
function(avorane_header_root target)
  cmake_parse_arguments(R "" "DIR;PREFIX" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${AVORANE_ROOTS}/public/${target})
  else()
    target_include_directories(${target}
      PRIVATE ${AVORANE_ROOTS}/own/${target}
      PUBLIC ${AVORANE_ROOTS}/public/${target})
  endif()
  set_property(TARGET ${target} PROPERTY AVORANE_OWN_ROOT ${AVORANE_ROOTS}/own/${target})
  set_property(GLOBAL APPEND PROPERTY AVORANE_HEADER_ROOTS "${target}|${R_DIR}|${R_PREFIX}")
endfunction()

# avorane_own_headers(TARGET OF module): TARGET (the module's test program, a
# probe program of its tests) also sees the module's private headers.
function(avorane_own_headers target)
  cmake_parse_arguments(O "" "OF" "" ${ARGN})
  target_include_directories(${target} PRIVATE ${AVORANE_ROOTS}/own/${O_OF})
endfunction()

# Makes the links of every root (run once all targets are declared).
function(_avorane_make_header_roots)
  get_property(roots GLOBAL PROPERTY AVORANE_HEADER_ROOTS)
  file(REMOVE_RECURSE ${AVORANE_ROOTS})
  foreach(root IN LISTS roots)
    string(REPLACE "|" ";" parts "${root}")
    list(GET parts 0 target)
    list(GET parts 1 dir)
    list(GET parts 2 prefix)
    # The folders of other targets inside this one, relative to it.
    set(claimed)
    foreach(other IN LISTS roots)
      string(REPLACE "|" ";" other_parts "${other}")
      list(GET other_parts 1 other_dir)
      string(FIND "${other_dir}" "${dir}/" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH inner ${dir} ${other_dir})
        list(APPEND claimed "${inner}/")
      endif()
    endforeach()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.hpp)
    foreach(header IN LISTS headers)
      set(mine TRUE)
      foreach(inner IN LISTS claimed)
        string(FIND "${header}" "${inner}" at)
        if(at EQUAL 0)
          set(mine FALSE)
        endif()
      endforeach()
      if(NOT mine)
        continue()
      endif()
      set(roots_of_header own)
      if(NOT header MATCHES "(^|/)(tests|detail)/")
        list(APPEND roots_of_header public)
      endif()
      foreach(kind IN LISTS roots_of_header)
        set(link ${AVORANE_ROOTS}/${kind}/${target}/${prefix}/${header})
        get_filename_component(link_dir ${link} DIRECTORY)
        file(MAKE_DIRECTORY ${link_dir})
        file(CREATE_LINK ${dir}/${header} ${link} SYMBOLIC)
      endforeach()
    endforeach()
  endforeach()
endfunction()

# The targets `target` links, directly or not (imported ones not walked into).
function(_avorane_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(passed ${current} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND links ${passed})
    endif()
    foreach(link IN LISTS links)
      if(link MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(link ${CMAKE_MATCH_1})
      endif()
      if(NOT link MATCHES "^\\$<" AND NOT link MATCHES "^::@")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when one of `targets` reaches a target matching `forbidden`.
function(_avorane_forbid targets forbidden rule)
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      continue()
    endif()
    _avorane_link_closure(${target} reached)
    foreach(other IN LISTS reached)
      if(other MATCHES "${forbidden}")
        message(FATAL_ERROR "${target} links ${other}, directly or not: ${rule}")
      endif()
    endforeach()
  endforeach()
endfunction()

function(_avorane_check_layers)
  _avorane_forbid("common;pack;distribution;power" "^launcher_"
    "the formats and the platform helpers know nothing of the launcher")
  get_property(modules GLOBAL PROPERTY AVORANE_LAUNCHER_MODULES)
  set(below_shell)
  foreach(module IN LISTS modules)
    if(NOT module MATCHES "^launcher_(core|shell.*)$")
      list(APPEND below_shell ${module})
    endif()
  endforeach()
  _avorane_forbid("${below_shell}" "^launcher_shell"
    "only the core talks to the shell")
  _avorane_forbid("launcher_shell;launcher_shell_gtk;launcher_shell_xvfb"
    "^launcher_(core|update|api|game|news|music|shop|world|voters)$"
    "the shell knows nothing of the core, the update engine or the site's modules")
endfunction()

# Tests that an include across a line does not compile: each builds one
# probe source including HEADER against TARGET's usage requirements and passes
# only when the compiler says the header is not found. Relative includes
# ("../") would go around the roots: a test forbids them.
set(AVORANE_FENCES
  "launcher_update|shell/app.hpp"
  "launcher_api|shell/context.hpp"
  "launcher_http|update/run.hpp"
  "launcher_shell|update/state.hpp"
  "launcher_shell_gtk|core/commands/dispatcher.hpp"
  "distribution|update/run.hpp"
  "pack|runtime/runtime.hpp"
  "common|http/http.hpp"
  # Private headers and test support stay inside their module.
  "launcher_core|update/tests/update_test_support.hpp"
  "launcher_update|http/detail/client.hpp")

function(_avorane_fence_tests)
  set(index 0)
  foreach(fence IN LISTS AVORANE_FENCES)
    string(REPLACE "|" ";" parts "${fence}")
    list(GET parts 0 target)
    list(GET parts 1 header)
    if(NOT TARGET ${target})
      continue()
    endif()
    math(EXPR index "${index} + 1")
    set(probe avorane_fence_probe_${index})
    add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/fence_probe.cpp)
    target_link_libraries(${probe} PRIVATE ${target})
    target_compile_definitions(${probe} PRIVATE FENCE_HEADER="${header}")
    string(MAKE_C_IDENTIFIER "${header}" header_name)
    add_test(NAME Fences.${target}_cannot_include_${header_name}
      COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
    string(REPLACE "." "\\." header_pattern "${header}")
    set_tests_properties(Fences.${target}_cannot_include_${header_name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory"
      RESOURCE_LOCK avorane_build_tree)
  endforeach()
endfunction()

# No include may climb out of its folder ("../"), around the roots above.
add_test(NAME Fences.NoIncludeClimbsOutOfItsFolder
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/no_relative_includes.cmake)

function(_avorane_finish_layers)
  _avorane_make_header_roots()
  _avorane_check_layers()
  _avorane_fence_tests()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _avorane_finish_layers)
