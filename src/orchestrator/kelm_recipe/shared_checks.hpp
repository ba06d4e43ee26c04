// Small checks that the face-tracking patch, the outfit removal and the deployment intent share:
// an allowed editor menu path, a bounded list of distinct single-line texts and a colon anywhere
// in a text. The outfit and menu roots of a removal are counted beside the removal's bounds
// (orchestrator/kelm_production/outfit_removal_bounds.hpp); structural JSON equality is core's
// `json_value_eq`.
//
// Pure functions; any thread. Callers turn a negative answer into their own error.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace telvo::orchestrator {

// At least one "/", no empty segment, at most 400 characters without control characters, a
// first segment that is no reserved editor menu, and no shortcut marker ("#", "%", "&", " _").
bool check_reserved_menu_path(std::string_view path);
// At most `max_count` texts, each non-empty, at most `max_chars` characters, without control
// characters, no two equal.
bool validate_unique_text_list(std::span<const std::string> texts, std::size_t max_chars, std::size_t max_count);
bool contains_colon(std::string_view text);

}  // namespace telvo::orchestrator
