// Unity editor version texts ("2022.3.22f1", "2022.3.22f1c1" of the China distribution,
// "2022.3.2t3" of the Tuanjie family) and their class against the production target 2022.3.22f1.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct UnityVersion {
  std::string text;  // trimmed, as written
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  char release_letter = 'f';  // a, b, f, p or t
  std::uint64_t build = 0;
  std::optional<std::uint64_t> china_suffix;
};

enum class UnityClassification : std::uint8_t {
  production_target,
  migration_source,
  other_unity_version,
  tuanjie_family,
};
TELVO_JSON_DECLARE_ENUM(UnityClassification);

// The codes of an editor's classification, in the "telvo.env_managers." family.
inline constexpr std::string_view kEditorChinaDistribution = "telvo.env_managers.editor_china_distribution";
inline constexpr std::string_view kEditorMigrationSource = "telvo.env_managers.editor_migration_source";
inline constexpr std::string_view kEditorOffTarget = "telvo.env_managers.editor_off_target";
inline constexpr std::string_view kEditorProductionTarget = "telvo.env_managers.editor_production_target";
inline constexpr std::string_view kEditorTuanjieUnsupported = "telvo.env_managers.editor_tuanjie_unsupported";

struct EditorClassification {
  UnityClassification classification = UnityClassification::other_unity_version;
  std::string code;  // "telvo.env_managers.editor_..."
  bool china_distribution = false;
};

inline constexpr std::string_view kProductionTargetVersion = "2022.3.22f1";

std::optional<UnityVersion> parse_unity_version(std::string_view text);
EditorClassification classify_editor_version(const UnityVersion& version);
std::optional<EditorClassification> classify_editor_version_text(std::string_view text);

}  // namespace telvo::orchestrator
