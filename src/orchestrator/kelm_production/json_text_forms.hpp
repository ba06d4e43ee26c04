// The two JSON text forms of Kelm production records and the digest over them: compact text
// (no white space, the input of every plan and restore digest) and the two-space indented text
// of stored documents (run documents, recipe share files). Thin names over core's writers and
// SHA-256.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

std::string encode_json_value_compact(const json::Value& value);
core::Sha256Digest sha256_digest_bytes(std::string_view bytes);
// The digest text of Kelm plans: 64 lower-case hexadecimal digits, no prefix.
std::string hex_lower(const core::Sha256Digest& digest);

// The shared recipe as indented JSON (two spaces a level), or the JSON writer's error.
Result<std::string, json::WriteError> encode_shared_recipe_pretty(const SharedRecipe& recipe);
// An object of the map's entries in ascending byte order of their keys, indented.
std::string encode_recipe_document_pretty(const std::map<std::string, std::string>& map);

}  // namespace telvo::orchestrator
