# The layering test: every quoted include under SOURCE_ROOT that names another component
# ("<component>/...") must be allowed by the table of cmake/layering.cmake. Fails listing every
# include that is not, and every folder the table does not know.
#   cmake -DSOURCE_ROOT=<src> -P cmake/check_layering.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layering.cmake)

get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)
if(NOT IS_DIRECTORY "${SOURCE_ROOT}")
  message(FATAL_ERROR "no source folder ${SOURCE_ROOT}")
endif()

set(_faults "")
file(GLOB _folders RELATIVE ${SOURCE_ROOT} LIST_DIRECTORIES true ${SOURCE_ROOT}/*)
foreach(_folder ${_folders})
  if(IS_DIRECTORY ${SOURCE_ROOT}/${_folder} AND NOT _folder IN_LIST TELVO_COMPONENTS)
    list(APPEND _faults "src/${_folder}: a component the table does not list")
  endif()
endforeach()

file(GLOB_RECURSE _files RELATIVE ${SOURCE_ROOT}
  ${SOURCE_ROOT}/*.hpp ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.cpp ${SOURCE_ROOT}/*.cc)
set(_checked 0)
foreach(_file ${_files})
  string(REGEX MATCH "^[^/]+" _component "${_file}")
  if(NOT _component IN_LIST TELVO_COMPONENTS OR _file STREQUAL _component)
    continue()
  endif()
  telvo_allowed_components(${_component} _allowed)
  file(STRINGS ${SOURCE_ROOT}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" _used "${_line}")
    math(EXPR _checked "${_checked} + 1")
    if(_used STREQUAL _component OR NOT _used IN_LIST TELVO_COMPONENTS)
      continue()
    endif()
    if(NOT _used IN_LIST _allowed)
      string(STRIP "${_line}" _line)
      list(APPEND _faults "src/${_file}: ${_line} (${_component} may not use ${_used})")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "includes against the layering:\n  ${_text}")
endif()
message(STATUS "layering holds: ${_checked} includes checked")
