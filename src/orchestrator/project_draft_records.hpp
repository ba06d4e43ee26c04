// The project draft document of "recipe.exportProjectDraft": the project a recipe draft starts
// from, its Unity environment, its VPM dependencies and the recipe aspects a project cannot
// supply; and the form of a draft's id. The builder that reads the project lives with
// environment detection.
//
// Plain values with their JSON tables; draft ids may be made from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

enum class DraftIdentityStatus : std::uint8_t { absent, present, unreadable };
TELVO_JSON_DECLARE_ENUM(DraftIdentityStatus);

enum class DraftMissingAspect : std::uint8_t {
  assets,
  instances,
  relations,
  wardrobe_groups,
  target_avatar,
  asset_roles,
  asset_labels,
  source_refs,
  title_semantics,
  environment_unity_version,
};
TELVO_JSON_DECLARE_ENUM(DraftMissingAspect);

struct DraftOriginV01 {
  std::string project_path;
  std::optional<std::string> project_name;
  DraftIdentityStatus telvo_identity_status = DraftIdentityStatus::absent;
  friend bool operator==(const DraftOriginV01&, const DraftOriginV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftOriginV01);

struct DraftEnvironmentV01 {
  std::optional<std::string> unity_version_constraint;
  friend bool operator==(const DraftEnvironmentV01&, const DraftEnvironmentV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftEnvironmentV01);

struct DraftDependencyV01 {
  std::string package_id;
  std::string version_constraint;
  std::optional<std::string> locked_version;  // left out when absent
  friend bool operator==(const DraftDependencyV01&, const DraftDependencyV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(DraftDependencyV01);

struct ProjectDraftDocumentV01 {
  std::string draft_id;
  std::string exported_at;
  DraftOriginV01 origin;
  DraftEnvironmentV01 environment;
  std::vector<DraftDependencyV01> dependencies;
  std::vector<DraftMissingAspect> missing;
  friend bool operator==(const ProjectDraftDocumentV01&, const ProjectDraftDocumentV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProjectDraftDocumentV01);

// The nine aspects every draft misses, then "environmentUnityVersion" without a constraint.
std::vector<DraftMissingAspect> draft_missing_aspects(bool has_unity_version_constraint);

// A draft id shaped like a version-7 UUID, from the milliseconds since 1970 (0 before it), the
// draft counter and the process id.
std::string format_draft_id(std::uint64_t unix_millis, std::uint64_t counter, std::uint32_t process_id);

// The process-wide draft counter: 0 for the first draft, then one more each call.
std::uint64_t next_draft_counter();

}  // namespace telvo::orchestrator
