# Writes OUTPUT, a C++ source defining telvo::bdl_store::bdl_migration_texts(), from the
# migration files NN_name.sql in SCHEMA_DIR. The files must be numbered 00, 01, ... without
# gaps: the index of each text is its migration number.
file(GLOB INPUTS ${SCHEMA_DIR}/*.sql)
list(SORT INPUTS)
set(_count 0)
set(_body "")
foreach(_file IN LISTS INPUTS)
  get_filename_component(_name ${_file} NAME)
  string(SUBSTRING "${_name}" 0 2 _number)
  math(EXPR _expected_index "${_count}")
  if(_expected_index LESS 10)
    set(_expected "0${_expected_index}")
  else()
    set(_expected "${_expected_index}")
  endif()
  if(NOT _number STREQUAL _expected)
    message(FATAL_ERROR "migration ${_name}: expected number ${_expected}")
  endif()
  file(READ ${_file} _text)
  string(FIND "${_text}" ")bdlsql\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "migration ${_name} contains the literal delimiter")
  endif()
  string(APPEND _body "    // ${_name}\n    R\"bdlsql(${_text})bdlsql\",\n")
  math(EXPR _count "${_count} + 1")
endforeach()

set(_source "// Generated from schemas/bdl by embed_migrations.cmake; do not edit.
#include \"bdl_store/bdl_migrations.hpp\"

namespace telvo::bdl_store {

const std::array<std::string_view, kBdlMigrationCount>& bdl_migration_texts() {
  static const std::array<std::string_view, kBdlMigrationCount> texts = {
${_body}  };
  return texts;
}

static_assert(kBdlMigrationCount == ${_count}, \"schemas/bdl holds a different number of migrations\");

}  // namespace telvo::bdl_store
")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/write_if_changed.cmake)
telvo_write_if_changed(${OUTPUT} "${_source}")
