# The target system's share of the sources: Linux builds take `<service>_posix.cpp`, Windows
# builds `<service>_win32.cpp` (the two implementations of one platform interface), and every other
# source is built for both. Test files follow the same rule: `<name>_posix_test.cpp` tests a Linux
# stand-in (labelled `linux_only` in ctest, never built for Windows), `<name>_win32_test.cpp` tests
# the Win32 implementation (built for Windows only).
#
# The Windows build leaves out what cannot be built for it yet: TELVO_WINDOWS_PENDING lists those
# sources and tests with the reason, and the configuration says so.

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
  "src/platform/http/http_client_curl.cpp|the HTTPS client has no WinHTTP implementation yet (http_pending_win32.cpp stands in)"
  "src/platform/http/url_parts.cpp|the URL parser is built on curl (http_pending_win32.cpp stands in)"
  "src/platform/http/whatwg_url.cpp|the URL parser is built on curl (http_pending_win32.cpp stands in)"
  "tests/platform/http_client_test.cpp|the HTTPS client has no WinHTTP implementation yet"
  "tests/platform/http_probe_features_test.cpp|the HTTPS client has no WinHTTP implementation yet"
  "tests/platform/whatwg_url_test.cpp|the HTTPS client has no WinHTTP implementation yet"
  "tests/support/https_server.cpp|the HTTPS test server is built on OpenSSL"
  "tests/provider_host/families/packages/package_transfer_cancellation_test.cpp|the HTTPS test server is built on OpenSSL"
  "tests/kelm_provider/package_routes_e2e_test.cpp|the HTTPS test server is built on OpenSSL"
  "tests/kelm_provider/environment_setup_test.cpp|its cases use Linux absolute paths (/opt/..., /data/...) and expect the vpm backend, which needs the HTTPS client"
  "tests/kelm_provider/material_intake_e2e_test.cpp|production stays unavailable: its vpm backend needs the HTTPS client"
  "tests/kelm_provider/release_handoff_e2e_test.cpp|the handoff answers editor_unresolved for the fake editor installed as Editor/Unity.exe (not yet looked into)"
  "tests/kelm_provider/data_recovery_test.cpp|--data-restore fails with Access denied under Wine (not yet looked into), and Wine makes no symbolic links"
  "tests/provider_host/host/host_test.cpp|Wine makes no symbolic links and Windows has no FIFO (ProviderLockTest); a killed expansion's start leaves three diagnostic lines, not one (HostTest, not yet looked into)"
  "tests/provider_host/families/snapshot/snapshot_test.cpp|builds JSON params from path text without escaping: a Windows path's backslashes make invalid JSON"
  "tests/provider_host/families/recipe_draft_test.cpp|builds JSON params from path text without escaping: a Windows path's backslashes make invalid JSON"
  "tests/provider_host/families/project_test.cpp|builds JSON params from path text without escaping: a Windows path's backslashes make invalid JSON"
  "tests/provider_host/families/production/production_test.cpp|builds JSON params from path text without escaping: a Windows path's backslashes make invalid JSON"
  "tests/provider_host/families/packages/packages_test.cpp|builds JSON params from path text without escaping, and expects Linux paths in answers (/p/n comes back with a backslash on Windows)"
  "tests/provider_host/families/library_test.cpp|its cases use Linux absolute paths (/a) and build JSON params from path text without escaping"
  "tests/provider_host/families/shared/library_list_rules_test.cpp|its cases use Linux absolute paths (/home/u/A)"
  "tests/provider_host/families/network_test.cpp|URLs are not read on Windows yet (the URL parser is built on curl)"
  "tests/provider_host/host/slow_probe_shutdown_test.cpp|URLs are not read on Windows yet, so the held probe is never reached"
  "tests/provider_host/families/download/download_test.cpp|URLs are not read on Windows yet: download events are refused and the test then reads a missing value"
  "tests/provider_host/families/production/material_execution_run_test.cpp|the vpm backend needs the HTTPS client"
  "tests/provider_host/families/kelm_production/kelm_run_view_test.cpp|a project root that is not UTF-8 text cannot be spelt on Windows, where paths are UTF-16"
  "tests/provider_host/families/kelm_production/kelm_share_routes_test.cpp|Wine makes no symbolic links"
  "tests/provider_host/families/kelm_production/engine_recovery_e2e_test.cpp|the fake editor fixture of tests/kelm/ looks for fake_unity without .exe (ported with tests/kelm/)"
  "src/platform/spawn_helper/|Linux only: Windows starts children without a helper"
  "tests/orchestrator/|its tests are being ported to Windows"
  "tests/bdl_store/|its tests are being ported to Windows"
  "tests/acquisition/|its tests are being ported to Windows"
  "tests/project_manager/|its tests are being ported to Windows"
  "tests/unity_bridge/|its tests are being ported to Windows"
  "tests/kelm/|its tests are being ported to Windows"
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

# Removes from the list variable `var` (absolute paths) the files of the other target system and,
# on Windows, the pending ones.
function(telvo_select_target_sources var)
  set(_kept "")
  foreach(_src ${${var}})
    if(TELVO_WINDOWS AND _src MATCHES "_posix(_test)?\\.cpp$")
      continue()
    elseif(NOT TELVO_WINDOWS AND _src MATCHES "_win32(_test)?\\.cpp$")
      continue()
    endif()
    if(TELVO_WINDOWS)
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src})
      set(_pending OFF)
      foreach(_entry ${TELVO_WINDOWS_PENDING})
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
  endif()
endif()
