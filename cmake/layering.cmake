# Which component may use which: the one table of allowed dependencies, read by the build
# (telvo_component's DEPS) and by the layering test (the includes under src/).
#
#   core <- platform <- orchestrator, bdl_store <- acquisition, project_manager, unity_bridge
#        <- kelm <- provider_host <- kelm_provider
#   core <- formats (readers of general formats) <- acquisition, project_manager, unity_bridge
#
# Each entry lists everything the component may use, directly or through another. orchestrator
# and bdl_store do not use each other; nor do acquisition and project_manager. A component may
# be listed before its folder exists.
set(TELVO_LAYERS
  "core:"
  "platform: core"
  "formats: core"
  "orchestrator: core platform"
  "bdl_store: core platform"
  "acquisition: core platform formats orchestrator bdl_store"
  "project_manager: core platform formats orchestrator bdl_store"
  # The Unity bridge builds on project identity and the VPM backend.
  "unity_bridge: core platform formats orchestrator bdl_store project_manager"
  # Kelm's Unity adapter, package guide and share images, below the host that serves them.
  "kelm: core platform formats orchestrator bdl_store project_manager unity_bridge"
  "provider_host: core platform formats orchestrator bdl_store acquisition project_manager unity_bridge kelm"
  "kelm_provider: core platform formats orchestrator bdl_store acquisition project_manager unity_bridge kelm provider_host"
)

# Floors inside a component: a folder listed here may include, of the other folders listed for
# its component, only those its entry names (the floors below it). Includes of folders the table
# does not list are not checked here.
#
#   orchestrator: kelm_production (records) <- kelm_engine <- kelm_checks, kelm_recipe, kelm_fits
#                 <- kelm_release, kelm_scene_changes
#   provider_host: protocol (frames, requests, task events, codes) <- routing (modules, binder,
#                  facilities, host inputs) <- families/shared (the parts and helpers several
#                  families use) <- families <- host (frame loop, dispatch, start-up)
#
# A folder inside a listed folder may have an entry of its own (families/shared); its files then
# follow that entry, not the outer one's.
set(TELVO_FOLDER_FLOORS
  "orchestrator/kelm_production:"
  "orchestrator/kelm_engine: kelm_production"
  "orchestrator/kelm_checks: kelm_production kelm_engine"
  "orchestrator/kelm_recipe: kelm_production kelm_engine"
  "orchestrator/kelm_fits: kelm_production kelm_engine"
  "orchestrator/kelm_release: kelm_production kelm_engine kelm_checks kelm_recipe kelm_fits"
  "orchestrator/kelm_scene_changes: kelm_production kelm_engine kelm_checks kelm_recipe kelm_fits"
  "provider_host/protocol:"
  "provider_host/routing: protocol"
  "provider_host/families/shared: protocol routing"
  "provider_host/families: protocol routing families/shared"
  "provider_host/host: protocol routing families families/shared"
)

# The POSIX file headers, which only core (its file layer) and platform include: every other
# component opens, reads, writes and inspects files through core/file.hpp and core/fs.hpp.
set(TELVO_POSIX_FILE_HEADERS fcntl.h unistd.h dirent.h sys/stat.h)
set(TELVO_POSIX_FILE_COMPONENTS core platform)

# The std::filesystem functions that change the file system, and the C library's rename, which
# only core (its file layer) and platform call: every other component renames, removes, copies
# and creates folders through core/fs.hpp and core/tree_removal.hpp. Queries (exists, status,
# directory_iterator, canonical) stay free; last_write_time is one too unless given a time, which
# a name alone cannot tell, so it is not listed.
set(TELVO_FILESYSTEM_CHANGES
  rename remove remove_all create_directory create_directories create_directory_symlink
  create_hard_link create_symlink copy copy_file copy_symlink resize_file permissions)
set(TELVO_FILESYSTEM_CHANGE_COMPONENTS core platform)

# Windows-only code lives in `<service>_win32.cpp` files; only platform (and core's file layer,
# core/file* and core/fs*, and core/windows_api_win32.hpp, the one way in to <windows.h>) may also
# test for Windows in the preprocessor (_WIN32) or include the Windows headers elsewhere.
set(TELVO_WINDOWS_HEADERS windows.h winsock2.h ws2tcpip.h bcrypt.h shlobj.h shellapi.h tlhelp32.h wincrypt.h
    wintrust.h softpub.h winhttp.h knownfolders.h io.h core/windows_api_win32.hpp)
set(TELVO_WIN32_PLACES "platform/" "core/file" "core/fs" "core/windows_api")

# The calls that read the process environment, which only platform's environment files make:
# every other file reads a variable through platform/environment.hpp, by a name of its table
# (platform/environment_variables.hpp), so that no variable is read that the table does not name.
set(TELVO_ENVIRONMENT_READS getenv secure_getenv _wgetenv _wgetenv_s _dupenv_s getenv_s GetEnvironmentVariable
    GetEnvironmentVariableA GetEnvironmentVariableW GetEnvironmentStrings GetEnvironmentStringsW
    ExpandEnvironmentStrings ExpandEnvironmentStringsA ExpandEnvironmentStringsW environ _environ _wenviron)
set(TELVO_ENVIRONMENT_READ_PLACE "platform/environment")

# TELVO_COMPONENTS: every component of the table.
set(TELVO_COMPONENTS "")
foreach(_entry IN LISTS TELVO_LAYERS)
  string(REGEX REPLACE ":.*" "" _name "${_entry}")
  list(APPEND TELVO_COMPONENTS ${_name})
endforeach()

# Sets `out` to the components that `name` may use; fails for a component the table lacks.
function(telvo_allowed_components name out)
  foreach(_entry IN LISTS TELVO_LAYERS)
    if(_entry MATCHES "^${name}:(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" _uses)
      separate_arguments(_uses UNIX_COMMAND "${_uses}")
      set(${out} ${_uses} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "component ${name} is not in the table of cmake/layering.cmake")
endfunction()

# Fails the configuration when a telvo_<component> library in DEPS is not allowed for `name`.
function(telvo_check_component_deps name)
  telvo_allowed_components(${name} _allowed)
  foreach(_dep ${ARGN})
    if(_dep MATCHES "^telvo_(.+)$")
      if(NOT CMAKE_MATCH_1 IN_LIST _allowed)
        message(FATAL_ERROR "${name} may not depend on ${CMAKE_MATCH_1} (cmake/layering.cmake)")
      endif()
    endif()
  endforeach()
endfunction()
