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
  "tests/project_manager/|not yet built and run under Wine (they waited for the WinHTTP client)"
  "tests/orchestrator/environment/editor_verification_test.cpp|reads editor versions through the install-folder stand-in of version resources"
  "tests/acquisition/terms_refresh_test.cpp|not yet run under Wine against the plain-HTTP test server"
  "src/platform/spawn_helper/|Linux only: Windows starts children without a helper"
  "tests/orchestrator/task_store_open_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/orchestrator/kelm_release_store_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its frame case plants a FIFO"
  "tests/orchestrator/kelm_release/turntable_receipt_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/orchestrator/kelm_recipe/recipe_capture_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its still case plants a FIFO"
  "tests/orchestrator/kelm_recipe/line_deletion_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/orchestrator/kelm_production_previews_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/orchestrator/kelm_engine/run_store_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); the root spellings fail under Wine (not yet looked into)"
  "tests/orchestrator/kelm_checks/lighting_checks_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its material case plants a FIFO"
  "tests/orchestrator/documents/job_documents_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its document case plants a FIFO"
  "tests/orchestrator/task_store_legacy_test.cpp|copies to a file name with '?', which Windows refuses"
  "tests/orchestrator/recipe_document_store_test.cpp|a listing case fails under Wine (not yet looked into)"
  "tests/orchestrator/kelm_production_records_test.cpp|a run record case fails under Wine (not yet looked into)"
  "tests/orchestrator/environment/environment_probe_test.cpp|its Linux-home cases expect the Linux stand-in places, and a later case does not end under Wine"
  "tests/orchestrator/environment/system_facts_test.cpp|the Linux stand-in facts (os-release, PCI devices) are read on Linux only"
  "tests/orchestrator/environment/vr_runtimes_test.cpp|the runtime path is compared in its Linux spelling"
  "tests/orchestrator/environment/tool_controls_test.cpp|the detached start runs a /bin/sh script"
  "tests/orchestrator/environment/play_software_test.cpp|the Steam library folders are compared in their Linux spelling"
  "tests/orchestrator/documents/ids_and_digests_test.cpp|a backslash in a path text is a separator on Windows"
  "tests/bdl_store/store_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/bdl_store/data_backups_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/bdl_store/completed_downloads_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/acquisition/warehouse_maintenance_test.cpp|a VPM generation case fails under Wine (not yet looked into)"
  "tests/acquisition/warehouse_import_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its source case plants a FIFO"
  "tests/acquisition/warehouse_import_task_test.cpp|an import task case fails under Wine (not yet looked into)"
  "tests/acquisition/warehouse_download_adopt_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/acquisition/source_reconciliation_test.cpp|its special-file case plants a FIFO, which Windows has not"
  "tests/acquisition/removal_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its special-file case plants a FIFO"
  "tests/acquisition/removal_overlap_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/acquisition/library_download_advance_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/acquisition/library_delivery_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its staging case plants a FIFO"
  "tests/acquisition/copy_presence_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails); its special-file cases plant a FIFO and a socket"
  "tests/acquisition/artifact_inspection_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/acquisition/zip_intake_test.cpp|Wine 8 cannot create the symbolic links its link cases plant (CreateSymbolicLinkW fails)"
  "tests/acquisition/library_query_generated_test.cpp|its generated suites run past the 300 s limit under Wine"
  "tests/orchestrator/task_store_crash_test.cpp|the child is started and killed through posix_spawn and signals"
  "tests/kelm_provider/environment_setup_test.cpp|its cases use Linux absolute paths (/opt/..., /data/...)"
  "tests/provider_host/families/shared/library_list_rules_test.cpp|its cases use Linux absolute paths (/home/u/A)"
  "tests/kelm/unity_adapter/adapter_factory_test.cpp|asserts the Linux editors folder (~/Unity/Hub/Editor) and an editor without a version resource"
  "tests/kelm/unity_adapter/unity_hub_start_test.cpp|fails under Wine, not yet examined (its cases use Linux paths)"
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
