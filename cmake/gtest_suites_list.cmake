# Script mode (cmake -P), run after a test program is built: writes CTEST_FILE with one add_test
# per GoogleTest suite of TEST_EXECUTABLE. See gtest_suites.cmake.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
execute_process(COMMAND ${EMULATOR} "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE listed
                TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}")
endif()

# A suite line starts at the first column and ends with "." (a typed or parameterised suite may
# carry a "# TypeParam = ..." comment); its tests follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
    set(tests_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    math(EXPR count_${suite} "${count_${suite}} + 1")
    list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# "<suite> <seconds>" lines: what a suite took on a two-core run, used as its ctest COST.
if(COST_FILE AND EXISTS "${COST_FILE}")
  file(STRINGS "${COST_FILE}" cost_lines REGEX "^[A-Za-z_]")
  foreach(line IN LISTS cost_lines)
    if(line MATCHES "^([^ ]+) +([0-9.]+)( +serial)?")
      set(cost_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      if(CMAKE_MATCH_3)
        set(serial_${CMAKE_MATCH_1} ON)
      endif()
    endif()
  endforeach()
endif()

string(REPLACE "," ";" LINUX_ONLY_SUITES "${LINUX_ONLY_SUITES}")
string(REPLACE "," ";" SUITE_FIXTURES "${SUITE_FIXTURES}")
foreach(entry IN LISTS SUITE_FIXTURES)
  if(entry MATCHES "^([^=]+)=(.+)$")
    set(fixture_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
set(launcher "")
if(EMULATOR)
  set(launcher "[==[${EMULATOR}]==] ")
endif()
# A suite that costs at least this many seconds runs as one ctest test per test of it ("<suite>.<test>"),
# so that its tests share the cores instead of running one after the other; a suite marked "serial"
# in the cost file (its tests share something of the whole machine, such as the running Unity Hub)
# keeps its tests apart by a resource lock of its name.
set(split_seconds 30)
set(content "")
# The test programs' watchdog (tests/support/test_watchdog.hpp) ends a test a minute before ctest
# would end its program, with its report.
math(EXPR watchdog_seconds "${TIMEOUT_PER_TEST} - 60")
set(environment "${TEST_ENVIRONMENT}")
list(APPEND environment "TELVO_TEST_TIME_LIMIT_SECONDS=${watchdog_seconds}")
function(_add_suite_test name filter count cost_seconds)
  math(EXPR timeout "${TIMEOUT_PER_TEST} * ${count}")
  set(properties "")
  if(NOT cost_seconds STREQUAL "")
    string(APPEND properties " COST ${cost_seconds}")
  endif()
  if(suite IN_LIST LINUX_ONLY_SUITES)
    string(APPEND properties " LABELS linux_only")
  endif()
  if(DEFINED fixture_${suite})
    string(APPEND properties " FIXTURES_REQUIRED ${fixture_${suite}}")
  endif()
  if(NOT name STREQUAL suite AND serial_${suite})
    string(APPEND properties " RESOURCE_LOCK [==[${suite}]==]")
  endif()
  string(APPEND content
    "add_test([==[${name}]==] ${launcher}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout}${properties} "
    "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] ENVIRONMENT [==[${environment}]==])\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()
foreach(suite IN LISTS suites)
  set(cost "")
  if(DEFINED cost_${suite})
    set(cost "${cost_${suite}}")
  endif()
  if(NOT cost STREQUAL "" AND cost GREATER_EQUAL split_seconds AND count_${suite} GREATER 1)
    math(EXPR share "(${cost} + ${count_${suite}} - 1) / ${count_${suite}}")
    foreach(test IN LISTS tests_${suite})
      _add_suite_test("${suite}.${test}" "${suite}.${test}" 1 "${share}")
    endforeach()
  else()
    _add_suite_test("${suite}" "${suite}.*" "${count_${suite}}" "${cost}")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
