// The lilToon brightness limits `_LightMinLimit` and `_LightMaxLimit` in a work project's material
// files, read and rewritten on the text alone (Unity's YAML is never loaded): a property line is
// "- <name>:" after leading blanks, its value the rest of the line without surrounding blanks
// (a carriage return belongs to the line break). A rewrite changes only the bytes of the value.
//
// Material files are read through core's capped reader: anything but a regular file, or a file
// over 16 MiB, is "material_unreadable" at once. A changed material is written to a hidden
// ".<name>.pending" beside it (the editor skips dot-files), flushed, renamed over the material and
// the folder flushed; a failed write or rename removes the pending file.
//
// Every failure is a Kelm production error. Any thread; files of one project are changed only by
// the task that holds its line.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/lighting_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kLightMinLimit = "_LightMinLimit";
inline constexpr std::string_view kLightMaxLimit = "_LightMaxLimit";
inline constexpr std::uint64_t kMaxMaterialFileBytes = 16ull << 20;

struct MaterialLightLimits {
  std::optional<std::string> min;  // absent: no line, or several
  std::optional<std::string> max;
  bool liltoon = false;  // the file holds "_lilToonVersion"
  friend bool operator==(const MaterialLightLimits&, const MaterialLightLimits&) = default;
};

// Material path -> limits, in byte order of the paths.
using MaterialLimitsMap = std::map<std::string, MaterialLightLimits>;

// Equal as 64-bit floats when both whole texts are decimal numbers ("1" and "1.0"); otherwise
// only when byte-identical.
bool light_limits_equal(std::string_view a, std::string_view b);

// The value of the single property line of `property`, invalid UTF-8 replaced; none for no line or
// several.
std::optional<std::string> parse_light_limit_token(std::string_view text, std::string_view property);

// The canonical path of the material, which must exist inside the canonical project root
// ("project_missing", "material_unreadable", "result_invalid").
Result<std::filesystem::path, core::AppErrorV1> resolve_project_material_path(const std::filesystem::path& project_root,
                                                                              std::string_view material);
// The material's bytes ("material_unreadable" "<material>: <error>").
Result<std::string, core::AppErrorV1> read_material_file(const std::filesystem::path& canonical,
                                                         std::string_view material);

// Each distinct material of the uses, read once; the first error ends the reading.
Result<MaterialLimitsMap, core::AppErrorV1> read_material_light_limits(const std::filesystem::path& project_root,
                                                                       std::span<const MaterialUseFact> uses);

// The text with the value of the one `property` line, which must equal `expected` byte for byte
// ("material_changed"), replaced by `value`; zero or several lines are "material_invalid".
Result<std::string, core::AppErrorV1> replace_light_limit_values(std::string_view text, std::string_view property,
                                                                 std::string_view expected, std::string_view value);

// Rewrites each entry's limits that differ from `proposed`, expecting `current` in the file; a
// file without a change is not written. Each file goes through a hidden pending file, flushed and
// renamed; each folder is flushed once after its renames, before any answer. Entries before a
// failure stay written.
Result<void, core::AppErrorV1> write_material_light_limits(const std::filesystem::path& project_root,
                                                           std::span<const LightingEntry> entries);
// Every entry's file holds `proposed` ("lighting_unverified" for the first that does not).
Result<void, core::AppErrorV1> verify_material_light_limits(const std::filesystem::path& project_root,
                                                            std::span<const LightingEntry> entries);

}  // namespace telvo::orchestrator
