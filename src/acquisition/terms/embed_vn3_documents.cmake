# Writes OUTPUT, a C++ source defining the texts of the built-in VN3 vocabulary and use presets
# (telvo::acquisition::builtin_vn3_vocabulary_text / builtin_use_presets_text) from
# VOCABULARY and PRESETS, as raw string literals.
set(_body "")
foreach(_pair "vocabulary;${VOCABULARY}" "presets;${PRESETS}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _file)
  file(READ ${_file} _text)
  string(FIND "${_text}" ")vn3json\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_file} contains the literal delimiter")
  endif()
  set(_text_${_name} "${_text}")
endforeach()

set(_source "// Generated from src/acquisition/vn3 by embed_vn3_documents.cmake; do not edit.
#include \"acquisition/terms/vn3_document_texts.hpp\"

namespace telvo::acquisition {

std::string_view builtin_vn3_vocabulary_text() {
  static constexpr std::string_view text = R\"vn3json(${_text_vocabulary})vn3json\";
  return text;
}

std::string_view builtin_use_presets_text() {
  static constexpr std::string_view text = R\"vn3json(${_text_presets})vn3json\";
  return text;
}

}  // namespace telvo::acquisition
")

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/write_if_changed.cmake)
telvo_write_if_changed(${OUTPUT} "${_source}")
