// The share text of a recipe: "telvor", the shared recipe's format version, "." and the
// base64url (core's strict, unpadded form) of its canonical JSON text; and the check of the
// BOOTH source statements that every shared recipe passes on the way out and on the way in.
//
// Limits: the canonical text made for sharing and the JSON text read from a share text are at
// most 262,144 bytes; a share text handed in is at most 349,557 bytes before it is trimmed.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxSharedRecipeJsonBytes = 262'144;
inline constexpr std::size_t kMaxRecipeShareTextBytes = 349'557;
inline constexpr std::size_t kMaxShopNameChars = 240;

inline constexpr std::string_view kShareTextDamaged = "The Recipe text is damaged or unsupported.";
inline constexpr std::string_view kShareContentInvalid =
    "The Recipe contains unsupported content or has an invalid format.";
inline constexpr std::string_view kShareStatementMissing = "Every referenced material needs one BOOTH source statement.";
inline constexpr std::string_view kShareStatementUnsupported = "Unsupported source statement.";
inline constexpr std::string_view kShareIdsDisagree = "Material and source BOOTH IDs disagree.";
inline constexpr std::string_view kShareTooLarge = "Recipe exceeds the sharing size limit.";

// The recipe header check first (its error unchanged), then the statements: "recipe_share_invalid".
Result<void, core::AppErrorV1> check_recipe_source_statements(const SharedRecipe& shared);

// The statement check, then the canonical text; "recipe_share_too_large" past the limit.
Result<std::string, core::AppErrorV1> encode_recipe_share_text(const SharedRecipe& shared);

// A prefixed share text or, without a recognised prefix, the shared recipe's JSON text itself.
Result<SharedRecipe, core::AppErrorV1> decode_recipe_share_text(std::string_view text);

}  // namespace telvo::orchestrator
