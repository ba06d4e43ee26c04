# The headers-alone test: builds the object library of one generated source per header
# (cmake/headers_alone.cmake) in BUILD_DIR, going on past failures, and fails naming every header
# whose source did not compile, after the compiler's output.
#   cmake -DBUILD_DIR=<build folder> -DTARGET=<headers_alone_...> [-DGENERATOR=<generator>]
#         -P cmake/check_headers_alone.cmake
cmake_minimum_required(VERSION 3.25)

set(_keep_going "")
if(GENERATOR STREQUAL "Ninja")
  set(_keep_going -- -k 0)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET} ${_keep_going}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(_result EQUAL 0)
  string(REGEX MATCHALL "headers_alone/[^ \n]+\\.cpp\\.o" _built "${_output}")
  list(LENGTH _built _count)
  message(STATUS "${TARGET}: every header compiles on its own (${_count} compiled now)")
  return()
endif()

# The generated sources are named after their header's path in the checkout
# (headers_alone/<path>.cpp).
string(REGEX MATCHALL "FAILED: [^\n]*headers_alone/[^ \n]+\\.cpp\\.o(bj)?" _failed "${_output}")
set(_headers "")
foreach(_line IN LISTS _failed)
  string(REGEX REPLACE "^.*headers_alone/([^ \n]+)\\.cpp\\.o(bj)?$" "\\1" _header "${_line}")
  list(APPEND _headers "${_header}")
endforeach()
list(REMOVE_DUPLICATES _headers)
if(NOT _headers)
  message(FATAL_ERROR "building ${TARGET} failed before compiling a header:\n${_output}")
endif()
# The compiler's output first, then the list, one header a line, where a reader looks first.
message(NOTICE "${_output}")
foreach(_header IN LISTS _headers)
  message(NOTICE "does not compile on its own: ${_header}")
endforeach()
list(LENGTH _headers _count)
message(FATAL_ERROR "${TARGET}: headers that do not compile on their own (include what they use): ${_count}")
