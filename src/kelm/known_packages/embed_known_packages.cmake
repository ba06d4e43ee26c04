# Writes OUTPUT, a C++ source defining telvo::kelm::known_package_table_text(), from the
# table of known packages in INPUT.
file(READ ${INPUT} _text)
string(FIND "${_text}" ")knownpkg\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the literal delimiter")
endif()
file(WRITE ${OUTPUT} "// Generated from known_packages.json by embed_known_packages.cmake; do not edit.
#include \"kelm/known_packages/known_packages.hpp\"

namespace telvo::kelm {

std::string_view known_package_table_text() {
  return R\"knownpkg(${_text})knownpkg\";
}

}  // namespace telvo::kelm
")
