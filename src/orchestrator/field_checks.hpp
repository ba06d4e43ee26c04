// Small shared field checks: bounded ids, single-line texts, prefab paths, prefab GUIDs and number
// texts, as the
// recipe declarations and the production parameters bound them. The short digest of texts is
// core's format_fnv1a64_hex.
//
// Pure functions; any thread; none fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::orchestrator {

// 1 to 100 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_bounded_id(std::string_view text);

// Not blank once Unicode white space is trimmed, at most `max_chars` Unicode scalar values in all
// (untrimmed) and no control character (C0, DEL, C1).
bool is_single_line_within(std::string_view text, std::size_t max_chars);

// "Assets/...<suffix>", 7 to 2048 bytes, no NUL, ":" or "\", every "/"-separated component
// non-empty and neither "." nor "..".
bool is_valid_asset_path(std::string_view text, std::string_view suffix);
// An asset path ending ".prefab".
bool is_valid_prefab_path(std::string_view text);

// An absent GUID is always fine; a present one only for the format versions "0.5" and "0.6" and
// as 32 lower-case hexadecimal digits.
bool is_valid_prefab_guid(std::string_view format_version, const std::optional<std::string>& guid);

// A JSON number text of at most 64 bytes: an optional "-", "0" or a non-zero digit and digits, an
// optional fraction and an optional exponent with an optional sign (the form of a serialized
// material limit).
bool is_bounded_number_text(std::string_view text);

}  // namespace telvo::orchestrator
