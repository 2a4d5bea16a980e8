# avorane_test(NAME SOURCES... LIBS ...): one GoogleTest program, registered with ctest.
function(avorane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} avorane_warnings GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# avorane_library(NAME [DEPS ...]): a library made of src/*.cpp with its public
# headers under include/, and one test program made of tests/*_test.cpp.
function(avorane_library name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE avorane_warnings)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(test_sources)
    avorane_test(${name}_tests SOURCES ${test_sources} LIBS ${name} ${L_TEST_DEPS})
  endif()
endfunction()

# launcher_module(NAME [DEPS ...] [TEST_DEPS ...]): one module of the launcher,
# launcher/src/NAME/*.cpp with its headers beside them (included as
# "NAME/header.hpp"), and its test program from launcher/src/NAME/tests/*_test.cpp.
function(launcher_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB mod_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(mod_sources)
    add_library(launcher_${name} STATIC ${mod_sources})
    target_link_libraries(launcher_${name} PUBLIC ${M_DEPS} PRIVATE avorane_warnings)
    set(scope PUBLIC)
  else()
    add_library(launcher_${name} INTERFACE)
    target_link_libraries(launcher_${name} INTERFACE ${M_DEPS})
    set(scope INTERFACE)
  endif()
  target_include_directories(launcher_${name} ${scope} ${PROJECT_SOURCE_DIR}/launcher/src)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(test_sources)
    avorane_test(launcher_${name}_tests SOURCES ${test_sources} LIBS launcher_${name} ${M_TEST_DEPS})
  endif()
endfunction()
