#include "support/path_spellings.hpp"

namespace telvo::testing {

// Linux names keep their letter case and every byte: it has no other spellings.
void add_system_spellings(const std::filesystem::path&, PathSpellings&) {}

}  // namespace telvo::testing
