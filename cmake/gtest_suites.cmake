# One ctest test per GoogleTest suite of a test program: each suite runs in one process of its
# own, so a suite's tests share the program's start-up (the sanitizers' set-up costs about half a
# second per process) while suites stay apart. Every test of the program runs; ctest names the
# suite that failed and shows its output.
#
# telvo_add_gtest_suites(<target> TIMEOUT_PER_TEST <seconds> [ENVIRONMENT <VAR=value>...]
#                        [LINUX_ONLY_SUITES <suite>...] [SUITE_FIXTURES <suite>=<fixture>...])
# After each build of <target>, its test list is read (--gtest_list_tests) into a ctest file
# that the build folder's test list includes; a suite's time limit is the per-test limit times
# its number of tests. A suite listed in cmake/test_costs.txt (cmake/test_costs_windows.txt in the
# Windows build) gets its seconds there as its COST, so that ctest starts the long suites first on
# a fresh build folder (it has no timings of its own yet) and the last minutes do not leave all
# but one core idle; a suite of 30 s or more there runs as one ctest test per test
# ("<suite>.<test>"), so that two cores share its tests. The suites that test a Linux stand-in carry the label `linux_only`; a suite
# named in SUITE_FIXTURES requires that ctest fixture (ctest runs its set-up test first). In a
# cross build the program is listed and run through CMAKE_CROSSCOMPILING_EMULATOR (Wine for
# Windows).
if(WIN32)
  set(_telvo_test_costs ${CMAKE_SOURCE_DIR}/cmake/test_costs_windows.txt)
else()
  set(_telvo_test_costs ${CMAKE_SOURCE_DIR}/cmake/test_costs.txt)
endif()

function(telvo_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT_PER_TEST" "ENVIRONMENT;LINUX_ONLY_SUITES;SUITE_FIXTURES" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  list(JOIN ARG_LINUX_ONLY_SUITES "," linux_only)  # one argument of the command
  list(JOIN ARG_SUITE_FIXTURES "," suite_fixtures)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "CTEST_FILE=${ctest_file}"
            -D "TIMEOUT_PER_TEST=${ARG_TIMEOUT_PER_TEST}"
            -D "TEST_ENVIRONMENT=${ARG_ENVIRONMENT}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -D "COST_FILE=${_telvo_test_costs}"
            -D "LINUX_ONLY_SUITES=${linux_only}"
            -D "SUITE_FIXTURES=${suite_fixtures}"
            -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -P "${CMAKE_SOURCE_DIR}/cmake/gtest_suites_list.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  # Until the program is built, a test of its name fails and says so.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
