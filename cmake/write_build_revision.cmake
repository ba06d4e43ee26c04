# cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file> -P write_build_revision.cmake
# Writes the source that defines build_revision(); leaves OUTPUT untouched when its text is the
# same, so that nothing depending on it is rebuilt.
execute_process(COMMAND git rev-parse --verify HEAD
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET RESULT_VARIABLE result)
string(LENGTH "${revision}" length)
if(NOT result EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 40)
  set(revision "")
endif()
set(text "// Generated at build time by cmake/write_build_revision.cmake; do not edit.
#include <string>

namespace telvo::kelm_provider {

std::string build_revision() { return \"${revision}\"; }

}  // namespace telvo::kelm_provider
")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
telvo_write_if_changed(${OUTPUT} "${text}")
