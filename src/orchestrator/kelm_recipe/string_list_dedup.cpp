#include "orchestrator/kelm_recipe/string_list_dedup.hpp"

#include <algorithm>

namespace telvo::orchestrator {

void dedup_string_list(std::vector<std::string>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace telvo::orchestrator
