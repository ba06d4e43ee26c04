# Every header compiles on its own. Unity batches (and any source that happens to include another
# header first) hide a header that uses a name it does not include; the release builds compile
# the same batches, but a header's next includer may not. So each header gets a generated source
# that includes it alone, compiled with its component's include folders, definitions and
# libraries' usage requirements by this build's compiler (the Windows build checks with its
# cross compiler the system layers' headers and those whose text differs on Windows).
#
# telvo_headers_alone(<component>)
#   An object library headers_alone_<component> (not part of the default build) of one source per
#   header under src/<component>/ that this target system builds, and the ctest test
#   headers_alone_<component>, which builds it and fails naming every header that does not compile.
# telvo_headers_alone_target(<target> <include root> <headers...> [LIKE <target>])
#   The same object library for any headers below an include root; LIKE copies another target's
#   include folders, definitions and libraries.
#
# The tests build targets of this build folder with ninja's own parallel jobs, so each claims every
# slot of ctest: ctest runs them one at a time, after the other tests (a compiler per core beside a
# running suite would slow the suite towards its time limit). The objects stay, so a second run
# costs ninja's check only, and the compiler cache serves a fresh build folder.

set(_telvo_headers_alone_dir ${CMAKE_BINARY_DIR}/headers_alone)

# The standard headers that the headers under src/ include, parsed once per check instead of once
# per header: the parsing of the standard library is most of a header's cost. A header that uses a
# standard name without its include goes unseen here; the test build and the release builds
# compile the same unity batches, so such a header still fails where it is compiled. What the
# check is for, a name of this code base that a header does not include, is still refused.
set(_telvo_headers_alone_std
  <algorithm> <array> <atomic> <bit> <chrono> <cmath> <compare> <concepts> <condition_variable>
  <cstddef> <cstdint> <cstring> <deque> <exception> <filesystem> <functional> <initializer_list>
  <iterator> <limits> <map> <memory> <mutex> <optional> <ostream> <ratio> <set> <shared_mutex>
  <span> <string> <string_view> <thread> <tuple> <type_traits> <unordered_map> <unordered_set>
  <utility> <variant> <vector>)

# Gives `target` what `like` compiles with: its own include folders, definitions and options, and
# the usage requirements of everything it links. The libraries this build makes contribute their
# usage requirements by value, not as link dependencies: a target that links them waits for their
# build steps (the generated sources wait for the libraries below them), and a header needs none.
# Imported libraries are linked as they are, which keeps their folders system folders.
function(telvo_copy_compile_environment target like)
  foreach(_property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS)
    get_target_property(_value ${like} ${_property})
    if(_value)
      set_property(TARGET ${target} APPEND PROPERTY ${_property} ${_value})
    endif()
  endforeach()
  # Both start from the folder's options: only the other target's own ones are added.
  get_target_property(_options ${like} COMPILE_OPTIONS)
  get_target_property(_own ${target} COMPILE_OPTIONS)
  foreach(_option IN LISTS _options)
    if(NOT _option IN_LIST _own)
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${_option})
    endif()
  endforeach()
  get_target_property(_queue ${like} LINK_LIBRARIES)
  set(_seen "")
  while(_queue)
    list(POP_FRONT _queue _library)
    # A private dependency of a static library: linked, not compiled against.
    if(_library MATCHES "^\\$<LINK_ONLY:" OR _library IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_library})
    set(_ours OFF)
    if(TARGET ${_library})
      get_target_property(_imported ${_library} IMPORTED)
      get_target_property(_type ${_library} TYPE)
      if(NOT _imported AND NOT _type STREQUAL "INTERFACE_LIBRARY")
        set(_ours ON)
      endif()
    endif()
    if(NOT _ours)
      target_link_libraries(${target} PRIVATE ${_library})
      continue()
    endif()
    foreach(_property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      get_target_property(_value ${_library} INTERFACE_${_property})
      if(_value)
        set_property(TARGET ${target} APPEND PROPERTY ${_property} ${_value})
      endif()
    endforeach()
    get_target_property(_next ${_library} INTERFACE_LINK_LIBRARIES)
    if(_next)
      list(APPEND _queue ${_next})
    endif()
  endwhile()
endfunction()

function(telvo_headers_alone_target target root)
  cmake_parse_arguments(ARG "" "LIKE" "" ${ARGN})
  set(_units "")
  foreach(_header ${ARG_UNPARSED_ARGUMENTS})
    file(RELATIVE_PATH _include ${root} ${_header})
    file(RELATIVE_PATH _shown ${CMAKE_SOURCE_DIR} ${_header})
    # Named after the header's path in the checkout, which the check's report reads back.
    set(_unit ${_telvo_headers_alone_dir}/${_shown}.cpp)
    file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_include}\"\n" @ONLY)
    list(APPEND _units ${_unit})
  endforeach()
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${_units})
  target_include_directories(${target} PRIVATE ${root})
  target_precompile_headers(${target} PRIVATE ${_telvo_headers_alone_std})
  if(ARG_LIKE)
    telvo_copy_compile_environment(${target} ${ARG_LIKE})
  endif()
endfunction()

# Adds the ctest test `name` that builds `target` and passes when every unit compiles.
function(telvo_headers_alone_test name target)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DTARGET=${target}
            -DGENERATOR=${CMAKE_GENERATOR} -P ${CMAKE_SOURCE_DIR}/cmake/check_headers_alone.cmake)
  # ctest lowers PROCESSORS to its -j level: every slot.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK telvo_build_folder PROCESSORS 1024 TIMEOUT 1800)
endfunction()

# Keeps in `list_var` the headers whose text can differ on Windows: named for Windows, or with a
# _WIN32 condition. Both legs compile with the same libstdc++ release, so the Linux leg's check
# of the other headers holds for the cross build too; the system layers (core, platform) are
# checked whole on both.
function(telvo_headers_that_differ_on_windows list_var)
  set(_kept "")
  foreach(_header IN LISTS ${list_var})
    get_filename_component(_name ${_header} NAME)
    file(STRINGS ${_header} _conditional REGEX "_WIN32" LIMIT_COUNT 1)
    if(_name MATCHES "win32" OR _conditional)
      list(APPEND _kept ${_header})
    endif()
  endforeach()
  set(${list_var} ${_kept} PARENT_SCOPE)
endfunction()

function(telvo_headers_alone component)
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${component}/*.hpp ${CMAKE_SOURCE_DIR}/src/${component}/*.h)
  telvo_select_target_sources(_headers)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT component MATCHES "^(core|platform)$")
    telvo_headers_that_differ_on_windows(_headers)
  endif()
  if(NOT _headers)
    return()
  endif()
  telvo_headers_alone_target(headers_alone_${component} ${CMAKE_SOURCE_DIR}/src ${_headers}
                             LIKE telvo_${component})
  telvo_headers_alone_test(headers_alone_${component} headers_alone_${component})
endfunction()
