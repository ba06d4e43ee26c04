# The target system's share of the sources: Linux builds take `<service>_posix.cpp`, Windows
# builds `<service>_win32.cpp` (the two implementations of one platform interface), and every other
# source is built for both. Test files follow the same rule: `<name>_posix_test.cpp` tests a Linux
# stand-in (labelled `linux_only` in ctest, never built for Windows), `<name>_win32_test.cpp` tests
# the Win32 implementation (built for Windows only). Headers of one system's code are named
# `<name>_win32.hpp` or `win32_<name>.hpp` (`_posix`, `posix_` for Linux).
#
# The Windows build leaves out what cannot be built for it yet: TELVO_WINDOWS_PENDING lists those
# sources and tests with the reason, and the configuration says so; TELVO_WINDOWS_LEFT_TO_LINUX
# lists the tests that only the Linux leg runs, likewise.

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(TELVO_WINDOWS ON)
else()
  set(TELVO_WINDOWS OFF)
endif()

# Components, and sources or tests ("<path below the source root>", a folder ending in "/"),
# each "|<reason>".
set(TELVO_WINDOWS_PENDING_COMPONENTS
)
set(TELVO_WINDOWS_PENDING
  "src/platform/spawn_helper/|Linux only: Windows starts children without a helper"
)
# Test files that the Windows leg does not build: they test logic that reaches the system only
# through code whose own suites run under Wine, so a second run there proves nothing new and costs
# the leg minutes. The Linux leg runs them. Each "<path below the source root>|<reason>".
set(TELVO_WINDOWS_LEFT_TO_LINUX
  "tests/acquisition/library_query_generated_test.cpp|the paged library answers against the whole ones over a generated library: query logic, its files through the file layer"
  "tests/acquisition/zip_entry_limit_test.cpp|the ZIP intake's 10,000-entry limit: the count is the intake's logic, and its 10,000 files take a minute under Wine"
)

# Whether component `name` is built for this target.
function(telvo_component_pending name out)
  set(${out} OFF PARENT_SCOPE)
  if(TELVO_WINDOWS)
    foreach(_entry ${TELVO_WINDOWS_PENDING_COMPONENTS})
      if(_entry MATCHES "^${name}\\|")
        set(${out} ON PARENT_SCOPE)
      endif()
    endforeach()
  endif()
endfunction()

# Removes from the list variable `var` (absolute paths of sources or headers) the files of the other
# target system and, on Windows, the pending ones.
function(telvo_select_target_sources var)
  set(_kept "")
  foreach(_src ${${var}})
    if(TELVO_WINDOWS AND _src MATCHES "(_posix(_test)?\\.cpp|_posix\\.hpp|/posix_[^/]*\\.hpp)$")
      continue()
    elseif(NOT TELVO_WINDOWS AND _src MATCHES "(_win32(_test)?\\.cpp|_win32\\.hpp|/win32_[^/]*\\.hpp)$")
      continue()
    endif()
    if(TELVO_WINDOWS)
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src})
      set(_pending OFF)
      foreach(_entry ${TELVO_WINDOWS_PENDING} ${TELVO_WINDOWS_LEFT_TO_LINUX})
        string(REGEX REPLACE "\\|.*" "" _path "${_entry}")
        if(_rel STREQUAL _path OR (_path MATCHES "/$" AND _rel MATCHES "^${_path}"))
          set(_pending ON)
        endif()
      endforeach()
      if(_pending)
        continue()
      endif()
    endif()
    list(APPEND _kept ${_src})
  endforeach()
  set(${var} ${_kept} PARENT_SCOPE)
endfunction()

# Sets `out` to the GoogleTest suites defined in the Linux-only test files among the given ones.
function(telvo_linux_only_suites out)
  set(_suites "")
  foreach(_src ${ARGN})
    if(_src MATCHES "_posix_test\\.cpp$")
      file(STRINGS ${_src} _lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      foreach(_line ${_lines})
        if(_line MATCHES "^[A-Z_]+\\(([A-Za-z0-9_]+),")
          list(APPEND _suites ${CMAKE_MATCH_1})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _suites)
  set(${out} ${_suites} PARENT_SCOPE)
endfunction()

if(TELVO_WINDOWS)
  get_property(_telvo_told GLOBAL PROPERTY TELVO_WINDOWS_PENDING_TOLD)
  if(NOT _telvo_told)
    set_property(GLOBAL PROPERTY TELVO_WINDOWS_PENDING_TOLD TRUE)
    set(_text "")
    foreach(_entry ${TELVO_WINDOWS_PENDING_COMPONENTS} ${TELVO_WINDOWS_PENDING})
      string(REPLACE "|" ": " _entry "${_entry}")
      string(APPEND _text "\n  ${_entry}")
    endforeach()
    message(STATUS "Windows build: left out until they can be built for Windows:${_text}")
    set(_text "")
    foreach(_entry ${TELVO_WINDOWS_LEFT_TO_LINUX})
      string(REPLACE "|" ": " _entry "${_entry}")
      string(APPEND _text "\n  ${_entry}")
    endforeach()
    message(STATUS "Windows build: tests that only the Linux leg runs:${_text}")
  endif()
endif()
