// The error code of a family's answer, for the family tests' fixtures and payload helpers.
#pragma once

#include <string>

#include "core/json_value.hpp"

namespace telvo::provider_host::test {

// The error code of an answer, or "ok".
inline std::string code_of(const json::Value& answer) {
  if (const json::Value* error = answer.get("error")) return error->get("code")->as_string();
  return "ok";
}

}  // namespace telvo::provider_host::test
