// The names Windows gives a device in every folder (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to
// COM9 and LPT0 to LPT9, also with a superscript digit), in any letter case and with any extension
// ("nul.txt" too): a path through one reaches the device, not a file or folder. The rule is pure
// text, so both systems can check it; only the Windows file layer and what runs there act on it.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::core {

// Whether one path component is a Windows device name (trailing spaces of its stem dropped, as
// Windows drops them).
bool is_windows_device_name(std::string_view component);

// The first component of `path` (separated by '/' or '\\') that is a Windows device name, as it is
// written there; none when no component is.
std::optional<std::string> windows_device_component(std::string_view path);

}  // namespace telvo::core
