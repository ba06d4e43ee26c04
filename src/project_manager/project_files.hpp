// Small file helpers for the records in a project's ".telvo" folder: plain create-or-truncate
// writes that do not follow a link at the target, copies that keep attributes, and the current
// time in milliseconds. Both open through core's file layer, which never blocks on a FIFO or
// device; whole-file reads go through core::read_file.
//
// Internal to project_manager. No shared state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::project_manager {

inline constexpr std::uint64_t kRecordFileLimit = 16u * 1024u * 1024u;

// Creates or truncates `path` and writes `contents` (no temporary file, no flush). A link at
// `path` is refused (ELOOP) rather than followed, anything but a regular file (NotRegular).
Result<void, core::IoError> write_whole_file(const std::filesystem::path& path,
                                             std::string_view contents);

// Copies a regular file to `target` (replaced when present; never followed when a link, refused
// when not a regular file), keeping the content, the permission bits and the last-write time;
// answers the bytes copied.
// A source that is a link or not a regular file is refused (IoErrc::NotRegular) without being
// opened blocking.
Result<std::uint64_t, core::IoError> copy_file_preserving(const std::filesystem::path& source,
                                                          const std::filesystem::path& target);

// A record as the indented JSON text its file holds, from the record written as a value
// (`json::to_value(record)`); a record that cannot be written is IoErrc::InvalidData.
Result<std::string, core::IoError> record_file_text(json::WriteResult written);

// Milliseconds since 1970-01-01 UTC; 0 before it.
std::uint64_t unix_millis_now();

// The value of a ProjectVersion.txt text: lines split at "\n" (one "\r" before it dropped), the
// first line that begins with exactly "m_EditorVersion:" decides, its rest with Unicode white space
// trimmed at both ends (empty when the line holds no value); none without such a line.
std::optional<std::string_view> editor_version_value(std::string_view project_version_text);

// "Text of a path": the path's bytes as UTF-8, ill-formed parts replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace telvo::project_manager
