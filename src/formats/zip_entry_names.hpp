// Names of ZIP archive entries: decoding of the raw name bytes (UTF-8 when valid, otherwise code
// page 437), the rules that make a name a safe member path inside an expansion directory (no
// escape, nothing that misbehaves on Windows file systems), and the key under which two member
// paths count as the same file. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::formats {

// The raw bytes themselves when they are valid UTF-8, otherwise every byte through code page 437
// (bytes below 0x80 as ASCII). Never fails.
std::string decode_zip_entry_name(std::string_view raw);

// The member path of a decoded entry name: backslashes become "/", one trailing "/" goes, and
// every component must be a safe file name. None when the name is refused ("zip_unsafe_path").
std::optional<std::string> normalize_zip_entry_name(std::string_view name);

// The member path in full Unicode lower case: two entries with one key collide.
std::string zip_collision_key(std::string_view member_path);

// True when the last component's extension is "zip" in any ASCII letter case.
bool has_zip_extension(std::string_view path);

// The extension of the last "/"-separated component: the text after its last dot; none when the
// component has no dot or its only dot is its first character.
std::optional<std::string_view> last_component_extension(std::string_view path);

}  // namespace telvo::formats
