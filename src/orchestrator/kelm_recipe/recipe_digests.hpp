// The canonical JSON text of recipes and the digests over it. The canonical text has no white
// space and writes object members in ascending byte order of their keys at every depth, whatever
// order the value holds; scalars are spelled as core's compact writer spells them. A digest is
// "sha256:" and the 64 lower-case hex digits of the SHA-256 of that text.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

// The error of a value form that cannot be built or written: "telvo.recipe.serialize_failed",
// internal, with the writer's message as "reason".
core::AppErrorV1 build_recipe_serialize_failed(std::string reason);

// Core's writer cannot fail on a value tree (non-finite floats are written as null), so this
// returns the text directly.
void write_canonical_json(const json::Value& value, std::string& sink);
std::string write_canonical_json(const json::Value& value);

Result<std::string, core::AppErrorV1> canonical_shared_recipe_text(const SharedRecipe& shared);

Result<std::string, core::AppErrorV1> compute_recipe_digest(const ProductionRecipe& recipe);
Result<std::string, core::AppErrorV1> compute_shared_recipe_digest(const SharedRecipe& shared);
// The digest text of a value that binds a recipe to a plan.
std::string digest_json_value(const json::Value& value);

// The 64 digits of a digest text, without its "sha256:" prefix.
std::string_view bare_recipe_digest(std::string_view digest_text);

}  // namespace telvo::orchestrator
