// Removing repeats from a list of texts (selection drafts, inspected asset paths).
#pragma once

#include <string>
#include <vector>

namespace telvo::orchestrator {

// Removes every element equal to the one before it, in place (keeps the first of each run of
// equal texts); on a sorted list this leaves each text once.
void dedup_string_list(std::vector<std::string>& list);

}  // namespace telvo::orchestrator
