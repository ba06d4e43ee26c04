# Unity batches for the component libraries and their test programs (TELVO_UNITY_BUILD).
# A source listed in cmake/unity_alone.txt (path below the source root) is compiled on its own:
# its file-local names collide with those of another source of its target.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt _telvo_unity_alone REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt)

function(telvo_unity_build target)
  if(NOT TELVO_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TELVO_UNITY_BATCH_SIZE})
  foreach(_src ${ARGN})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_src})
    if(_rel IN_LIST _telvo_unity_alone)
      set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
