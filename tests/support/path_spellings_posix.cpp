#include "support/path_spellings.hpp"

namespace telvo::testing {

// Linux names keep their letter case and every byte: it has no other spellings.
void add_system_spellings(const std::filesystem::path&, PathSpellings&) {}

std::optional<std::string> short_name_of(const std::filesystem::path&) { return std::nullopt; }

}  // namespace telvo::testing
