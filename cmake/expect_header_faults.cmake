# The test of the headers-alone test: runs cmake/check_headers_alone.cmake on the object library
# made of a fixture's headers and passes only when the check fails naming exactly the headers
# listed, one a line, in the fixture's expected_faults.txt.
#   cmake -DBUILD_DIR=<build folder> -DTARGET=<target> -DFIXTURE=<fixture folder>
#         [-DGENERATOR=<generator>] -P cmake/expect_header_faults.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DTARGET=${TARGET} -DGENERATOR=${GENERATOR}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_headers_alone.cmake
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(_result EQUAL 0)
  message(FATAL_ERROR "the headers-alone check passed ${FIXTURE}, which it must refuse:\n${_output}")
endif()

string(REGEX MATCHALL "(^|\n)does not compile on its own: [^\n]+" _reported "${_output}")
list(TRANSFORM _reported REPLACE "^\n?does not compile on its own: " "")
list(LENGTH _reported _reported_count)
file(STRINGS ${FIXTURE}/expected_faults.txt _expected)
foreach(_header IN LISTS _expected)
  if(NOT _header IN_LIST _reported)
    message(FATAL_ERROR "the headers-alone check did not name\n  ${_header}\nbut:\n${_output}")
  endif()
endforeach()
list(LENGTH _expected _expected_count)
if(NOT _reported_count EQUAL _expected_count)
  message(FATAL_ERROR "the headers-alone check named ${_reported_count} headers, expected ${_expected_count}:\n${_output}")
endif()
message(STATUS "the headers-alone check refused ${FIXTURE} as expected")
