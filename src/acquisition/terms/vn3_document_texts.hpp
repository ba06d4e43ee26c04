// The texts of the two built-in VN3 documents (src/acquisition/vn3/*.json), compiled into the
// program at build time. Read them through vn3_documents.hpp.
#pragma once

#include <string_view>

namespace telvo::acquisition {

std::string_view builtin_vn3_vocabulary_text();
std::string_view builtin_use_presets_text();

}  // namespace telvo::acquisition
