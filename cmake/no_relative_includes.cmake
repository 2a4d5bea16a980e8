# Run by the Fences.NoIncludeClimbsOutOfItsFolder test (cmake -P, -DROOT=...):
# fails when a source includes a header through "../", which would reach
# another module's files around the include roots (see layers.cmake).
file(GLOB_RECURSE sources ${ROOT}/launcher/*.cpp ${ROOT}/launcher/*.hpp ${ROOT}/common/*.cpp ${ROOT}/common/*.hpp
     ${ROOT}/pack/*.cpp ${ROOT}/pack/*.hpp ${ROOT}/distribution/*.cpp ${ROOT}/distribution/*.hpp
     ${ROOT}/power/*.cpp ${ROOT}/power/*.hpp ${ROOT}/testkit/*.cpp ${ROOT}/testkit/*.hpp)
set(found)
foreach(source IN LISTS sources)
  file(STRINGS ${source} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\./")
  if(climbing)
    file(RELATIVE_PATH name ${ROOT} ${source})
    list(APPEND found "${name}: ${climbing}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "includes through \"../\":\n  ${lines}")
endif()
