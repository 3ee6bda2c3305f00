# Run by ctest after the tests (see CTestCustom.cmake in the build
# directory): names each test that skipped, with the reason it gave, since
# ctest's own output says only "Skipped". -DLOG=file, the list the tests
# wrote, one line each, which is then removed.
if(NOT EXISTS "${LOG}")
  return()
endif()
file(READ "${LOG}" text)
file(REMOVE "${LOG}")
string(STRIP "${text}" text)
if(text STREQUAL "")
  return()
endif()
string(REGEX REPLACE "\n" "\n  " text "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "Why the skipped tests did not run:\n  ${text}")
