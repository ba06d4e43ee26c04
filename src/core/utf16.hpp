// UTF-16, the text of the Windows system calls, and file-system paths as UTF-8 text. Inside, the
// system keeps every text in UTF-8; it converts at the system boundary only. A Windows path holds
// UTF-16 (path::native() is a wide string), a Linux path holds bytes; the path functions hide the
// difference, so a path never goes through std::filesystem's own narrow conversions (on Windows
// those use the C locale and mangle every character outside ASCII).
//
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::core {

// Ill-formed UTF-8 becomes U+FFFD (one per maximal ill-formed prefix, as core::utf8_lossy).
std::u16string utf16_from_utf8(std::string_view text);
// None when the text holds an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);
// The same with an unpaired surrogate as U+FFFD.
std::string utf8_from_utf16_lossy(std::u16string_view text);

// Generalised UTF-8 (WTF-8): UTF-8, with an unpaired surrogate written as the three bytes of its
// own code point, so that any UTF-16 text, well formed or not, comes back unchanged. For texts of
// the system that are only handed on (a child's environment), never for names read as text.
std::string wtf8_from_utf16(std::u16string_view text);
// Back to UTF-16; none when `text` is not generalised UTF-8 (a byte that starts no code point, an
// overlong form, a code point above U+10FFFF).
std::optional<std::u16string> utf16_from_wtf8(std::string_view text);

// The path's text as UTF-8: none when it is not (ill-formed bytes on Linux, an unpaired surrogate
// on Windows).
std::optional<std::string> path_utf8(const std::filesystem::path& path);
// The same with what is not UTF-8 as U+FFFD.
std::string path_utf8_lossy(const std::filesystem::path& path);
// The path as a line on standard error shows it (core::shown_text): on Linux its bytes, what is
// not UTF-8 in hexadecimal; on Windows its UTF-8 text, an unpaired surrogate as U+FFFD.
std::string path_shown(const std::filesystem::path& path);
// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace telvo::core
