# The project's building blocks: test programs, libraries with an include/
# folder, the launcher's modules, and the layers they must keep to.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# avorane_test(NAME SOURCES... LIBS ... [COST N]): one GoogleTest program,
# registered with ctest. COST, for a program of long tests, makes ctest start
# them before the others (it runs the costlier first).
function(avorane_test name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} avorane_warnings GTest::gtest GTest::gtest_main GTest::gmock)
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${cost})
endfunction()

# avorane_library(NAME [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...]): a
# library made of src/*.cpp with its public headers under include/NAME/, and
# one test program made of tests/*_test.cpp. DEPS are what its public headers
# use (passed on to whoever links it), PRIVATE_DEPS what only its sources use;
# the test program gets both.
function(avorane_library name)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS} avorane_warnings)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(test_sources)
    avorane_test(${name}_tests SOURCES ${test_sources} LIBS ${name} ${L_PRIVATE_DEPS} ${L_TEST_DEPS})
  endif()
endfunction()

# launcher_module(NAME [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...]
#                 [SOURCE_FOLDERS ...]): one module of the launcher (or of the
# test tooling written like one), the library launcher_NAME made of the *.cpp
# of the current folder (and of the subfolders named, for a module in
# stages: "NAME/stage/header.hpp"), with its
# headers beside them (included as "NAME/header.hpp", see layers.cmake for
# who sees them), and its test program launcher_NAME_tests from
# tests/*_test.cpp. DEPS are what its public headers use, PRIVATE_DEPS what
# only its sources use; the test program gets both, and the module's private
# headers and test support (and those of the launcher modules it names).
function(launcher_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;SOURCE_FOLDERS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS M_SOURCE_FOLDERS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB mod_sources CONFIGURE_DEPENDS ${patterns})
  if(mod_sources)
    add_library(launcher_${name} STATIC ${mod_sources})
    target_link_libraries(launcher_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS} avorane_warnings)
  else()
    add_library(launcher_${name} INTERFACE)
    target_link_libraries(launcher_${name} INTERFACE ${M_DEPS} ${M_PRIVATE_DEPS})
  endif()
  avorane_header_root(launcher_${name} DIR ${CMAKE_CURRENT_SOURCE_DIR} PREFIX ${name})
  set_property(GLOBAL APPEND PROPERTY AVORANE_LAUNCHER_MODULES launcher_${name})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(test_sources)
    avorane_test(launcher_${name}_tests SOURCES ${test_sources}
      LIBS launcher_${name} ${M_PRIVATE_DEPS} ${M_TEST_DEPS})
    avorane_own_headers(launcher_${name}_tests OF launcher_${name})
    # A module's tests may reuse the test support of the modules it builds on.
    foreach(dep IN LISTS M_DEPS M_PRIVATE_DEPS M_TEST_DEPS)
      if(dep MATCHES "^launcher_")
        avorane_own_headers(launcher_${name}_tests OF ${dep})
      endif()
    endforeach()
  endif()
endfunction()
