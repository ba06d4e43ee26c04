// What provider_process.cpp asks of the system files beside it.
#pragma once

#include <map>
#include <string>

namespace telvo::testing {

// Adds to a provider's environment the variables of this process that every child needs.
void add_system_environment(std::map<std::string, std::string>& env);

}  // namespace telvo::testing
