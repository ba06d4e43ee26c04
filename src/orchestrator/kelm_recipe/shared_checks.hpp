// Small checks that the face-tracking patch and the outfit removal share: an allowed editor menu
// path and a bounded list of distinct single-line texts. Structural JSON equality is core's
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

}  // namespace telvo::orchestrator
