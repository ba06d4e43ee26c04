// Linux file names: case-sensitive, and "\" is an ordinary character of a name.
#include "provider_host/families/shared/library_list_rules.hpp"

namespace telvo::provider_host {

std::string source_path_collision_key(std::string_view path) { return join_path_components(path); }

}  // namespace telvo::provider_host
