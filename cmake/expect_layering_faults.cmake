# The test of a source check: runs it (CHECK, a script in cmake/ without its ".cmake"; the layering
# check when not given) on a fixture tree and passes only when the check fails reporting exactly
# the faults listed, one a line, in the fixture's expected_faults.txt (beside its src folder).
#   cmake -DFIXTURE=<folder holding src/ and expected_faults.txt> [-DCHECK=check_folder_cycles]
#         -P cmake/expect_layering_faults.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT CHECK)
  set(CHECK check_layering)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${FIXTURE}/src -P ${CMAKE_CURRENT_LIST_DIR}/${CHECK}.cmake
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(_result EQUAL 0)
  message(FATAL_ERROR "${CHECK} passed ${FIXTURE}/src, which it must refuse:\n${_output}")
endif()

file(STRINGS ${FIXTURE}/expected_faults.txt _expected)
foreach(_fault IN LISTS _expected)
  string(FIND "${_output}" "${_fault}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${CHECK} did not report\n  ${_fault}\nbut:\n${_output}")
  endif()
endforeach()
# Every reported line names a file or folder ("src/..."): no more of them than expected.
string(REGEX MATCHALL "\n[ \t]*src/[^\n]*" _reported "${_output}")
list(LENGTH _reported _reported_count)
list(LENGTH _expected _expected_count)
if(NOT _reported_count EQUAL _expected_count)
  message(FATAL_ERROR "${CHECK} reported ${_reported_count} lines, expected ${_expected_count}:\n${_output}")
endif()
message(STATUS "${CHECK} refused ${FIXTURE} as expected")
