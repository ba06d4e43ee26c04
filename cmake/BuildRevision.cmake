# The build revision (the commit the sources are built from) as a generated source file.
#
# telvo_add_build_revision(<target>) adds build_revision.cpp, which defines
# telvo::kelm_provider::build_revision(), to <target>. The file is produced at build time, not
# when CMake configures: a step that runs on every build asks git for HEAD (following the
# current branch's ref, packed or loose) and rewrites the file only when the text changes, so a
# new commit, checkout or reset reaches the binary on the next incremental build and an unchanged
# revision recompiles nothing. Outside a git checkout the revision is empty ("unknown").

set(TELVO_BUILD_REVISION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_build_revision.cmake)

function(telvo_add_build_revision target)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_build_revision.cpp)
  add_custom_target(${target}_build_revision
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${_out}
            -P ${TELVO_BUILD_REVISION_SCRIPT}
    BYPRODUCTS ${_out}
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
  add_dependencies(${target} ${target}_build_revision)
endfunction()
