# The layering test: every include under SOURCE_ROOT, quoted or angle-bracketed, that names another
# component ("<component>/...") must be allowed by the table of cmake/layering.cmake, the POSIX
# file headers it lists are included only by the components it allows, and so are the calls that
# change the file system (std::filesystem's, through any alias of it, and the C library's
# rename); inside a component, the folders of its floor table include only the floors below them;
# Windows code stays where it says (the Windows headers in *_win32.cpp files and its places,
# _WIN32 tests in its places only); only platform's environment files read the process
# environment (getenv and its kin). Fails listing every include and call that is not allowed,
# and every folder the table does not know.
#
# An include is judged by the file it names: a quoted one is looked for beside the including file
# first, as the compiler does, and one written with "./" or "../" is always taken from there, so
# "../host/host.hpp" falls under the same rules as the rooted "provider_host/host/host.hpp".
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

set(_include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
list(JOIN TELVO_FILESYSTEM_CHANGES "|" _change_names)
list(JOIN TELVO_ENVIRONMENT_READS "|" _environment_reads)
set(_environment_read "(^|[^A-Za-z0-9_])(${_environment_reads})([^A-Za-z0-9_]|$)")
set(_alias_line "namespace[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*(::)?std::filesystem[ \t]*;")

# Sets `out` to the path below SOURCE_ROOT that `target`, included by `file` (a path below
# SOURCE_ROOT) through `line`, stands for. A quoted include names a file beside `file` when it is
# written with "." or ".." or such a file exists; otherwise, and for an angle-bracketed include,
# `target` is rooted at SOURCE_ROOT. A path that leaves SOURCE_ROOT is given whole, naming no
# component.
function(telvo_included_path file line target out)
  set(_path "${target}")
  get_filename_component(_dir "${file}" DIRECTORY)
  if(line MATCHES "include[ \t]*\"" AND
     (target MATCHES "(^|/)\\.\\.?(/|$)" OR EXISTS "${SOURCE_ROOT}/${_dir}/${target}"))
    cmake_path(SET _path NORMALIZE "${SOURCE_ROOT}/${_dir}/${target}")
    cmake_path(IS_PREFIX SOURCE_ROOT "${_path}" NORMALIZE _inside)
    if(_inside)
      cmake_path(RELATIVE_PATH _path BASE_DIRECTORY "${SOURCE_ROOT}")
    endif()
  endif()
  set(${out} "${_path}" PARENT_SCOPE)
endfunction()

# Sets `out` to the file-system changes that `file` calls ("fs::rename"), one for each line that
# calls one, comment lines left out.
function(telvo_filesystem_changes file out)
  set(_owners "std::filesystem")
  file(STRINGS ${file} _aliases REGEX "${_alias_line}")
  foreach(_alias IN LISTS _aliases)
    string(REGEX REPLACE "^.*${_alias_line}.*$" "\\1" _name "${_alias}")
    list(APPEND _owners ${_name})
  endforeach()
  list(JOIN _owners "|" _owners)
  set(_call "(^|[^A-Za-z0-9_:])((${_owners})::(${_change_names})|(std)?::rename)[ \t]*\\(")
  file(STRINGS ${file} _lines REGEX "::(${_change_names})[ \t]*\\(")
  set(_found "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*//" OR NOT _line MATCHES "${_call}")
      continue()
    endif()
    string(REGEX REPLACE "^.*${_call}.*$" "\\2" _name "${_line}")
    list(APPEND _found "${_name}")
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# The floors inside components: an include from one listed folder into another listed folder of
# the same component must be one its entry allows. A file belongs to the deepest listed folder
# that holds it (provider_host/families/shared, not provider_host/families), and so does the file
# an include names.
set(_floor_folders "")
foreach(_entry IN LISTS TELVO_FOLDER_FLOORS)
  string(REGEX MATCH "^(([^/]+)/[^:]+):(.*)$" _matched "${_entry}")
  set(_floor "${CMAKE_MATCH_1}")
  set(_floor_component "${CMAKE_MATCH_2}")
  string(STRIP "${CMAKE_MATCH_3}" _below)
  separate_arguments(_below UNIX_COMMAND "${_below}")
  list(TRANSFORM _below PREPEND "${_floor_component}/")
  list(APPEND _floor_folders ${_floor})
  set("_below_${_floor}" ${_below})
endforeach()

# Sets `out` to the deepest floor folder that holds `path` (below SOURCE_ROOT), or "" for none.
function(telvo_floor_of path out)
  set(_found "")
  foreach(_floor IN LISTS _floor_folders)
    string(LENGTH "${_floor}" _length)
    string(LENGTH "${_found}" _found_length)
    string(FIND "${path}" "${_floor}/" _at)
    if(_at EQUAL 0 AND _length GREATER _found_length)
      set(_found "${_floor}")
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE ${SOURCE_ROOT}
  ${SOURCE_ROOT}/*.hpp ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.cpp ${SOURCE_ROOT}/*.cc)
set(_checked 0)
foreach(_file ${_files})
  string(REGEX MATCH "^[^/]+" _component "${_file}")
  if(NOT _component IN_LIST TELVO_COMPONENTS OR _file STREQUAL _component)
    continue()
  endif()
  telvo_allowed_components(${_component} _allowed)
  telvo_floor_of("${_file}" _file_floor)
  if(NOT _component IN_LIST TELVO_FILESYSTEM_CHANGE_COMPONENTS)
    telvo_filesystem_changes(${SOURCE_ROOT}/${_file} _changes)
    foreach(_change IN LISTS _changes)
      list(APPEND _faults "src/${_file}: ${_change} (a file-system change outside core and platform: use core/fs.hpp)")
    endforeach()
  endif()
  string(FIND "${_file}" "${TELVO_ENVIRONMENT_READ_PLACE}" _at)
  if(NOT _at EQUAL 0)
    file(STRINGS ${SOURCE_ROOT}/${_file} _reads REGEX "${_environment_read}")
    foreach(_line IN LISTS _reads)
      if(_line MATCHES "^[ \t]*//")
        continue()
      endif()
      string(REGEX REPLACE "^.*${_environment_read}.*$" "\\2" _name "${_line}")
      list(APPEND _faults "src/${_file}: ${_name} (environment variables are read through platform/environment.hpp)")
    endforeach()
  endif()
  set(_win32_place OFF)
  foreach(_place ${TELVO_WIN32_PLACES})
    string(FIND "${_file}" "${_place}" _at)
    if(_at EQUAL 0)
      set(_win32_place ON)
    endif()
  endforeach()
  if(NOT _win32_place)
    file(STRINGS ${SOURCE_ROOT}/${_file} _win32_tests REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif).*_WIN32")
    foreach(_line IN LISTS _win32_tests)
      string(STRIP "${_line}" _shown)
      list(APPEND _faults "src/${_file}: ${_shown} (Windows code belongs in a *_win32.cpp file)")
    endforeach()
  endif()
  file(STRINGS ${SOURCE_ROOT}/${_file} _includes REGEX "${_include_line}")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "${_include_line}.*$" "\\1" _target "${_line}")
    string(STRIP "${_line}" _shown)
    math(EXPR _checked "${_checked} + 1")
    if(_target IN_LIST TELVO_POSIX_FILE_HEADERS AND NOT _component IN_LIST TELVO_POSIX_FILE_COMPONENTS)
      list(APPEND _faults "src/${_file}: ${_shown} (a POSIX file header outside core and platform: use core/file.hpp)")
      continue()
    endif()
    string(TOLOWER "${_target}" _lower_target)
    if(_lower_target IN_LIST TELVO_WINDOWS_HEADERS AND NOT _win32_place AND NOT _file MATCHES "_win32\\.cpp$")
      list(APPEND _faults "src/${_file}: ${_shown} (a Windows header outside a *_win32.cpp file)")
      continue()
    endif()
    telvo_included_path(${_file} "${_line}" "${_target}" _path)
    if(NOT _path MATCHES "^([^/]+)/")
      continue()
    endif()
    set(_used "${CMAKE_MATCH_1}")
    if(_used STREQUAL _component)
      telvo_floor_of("${_path}" _used_floor)
      if(_file_floor AND _used_floor AND NOT _used_floor STREQUAL _file_floor AND
         NOT _used_floor IN_LIST "_below_${_file_floor}")
        list(APPEND _faults "src/${_file}: ${_shown} (${_file_floor} may not use ${_used_floor})")
      endif()
    elseif(_used IN_LIST TELVO_COMPONENTS AND NOT _used IN_LIST _allowed)
      list(APPEND _faults "src/${_file}: ${_shown} (${_component} may not use ${_used})")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "includes and calls against the layering:\n  ${_text}")
endif()
message(STATUS "layering holds: ${_checked} includes checked")
