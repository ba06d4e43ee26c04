// Check and revision records of a Kelm production line: the versions a line keeps (revisions with
// their restorable state and list summary), material light limits, the expression-parameter
// budget of a prefab candidate, and the texture import changes handed to the editor.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"

namespace telvo::orchestrator {

enum class RevisionTrigger : std::uint8_t {
  materials,
  assembly,
  rebuild,
  sdk_fix,
  face_tracking,
  editor_save,
  outfit_removal,
  lighting,
  texture_memory,
  optimizer,
  restore,
};
TELVO_JSON_DECLARE_ENUM(RevisionTrigger);

// Light limits are carried as the material file's number texts, never as numbers.
struct MaterialLighting {
  std::string material;
  std::string min;
  std::string max;
  friend bool operator==(const MaterialLighting&, const MaterialLighting&) = default;
};
TELVO_JSON_DECLARE_RECORD(MaterialLighting);

struct RevisionSource {
  std::string source_id;
  SourceRole role = SourceRole::auto_role;
  std::string name;
  std::string sha256;
  friend bool operator==(const RevisionSource&, const RevisionSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(RevisionSource);

struct RevisionState {
  json::Value texture_memory;
  bool face_tracking_manual = false;
  std::vector<SourceChoice> choices;
  std::vector<RevisionSource> sources;
  std::optional<AssemblySelection> selection;
  std::vector<MaterialLighting> lighting;
  std::vector<std::string> sdk_fixes;
  std::map<std::string, std::string> package_versions;
  std::vector<AppliedFit> fits;
  bool optimizer = false;
  friend bool operator==(const RevisionState&, const RevisionState&) = default;
};
TELVO_JSON_DECLARE_RECORD(RevisionState);

// `optimizer` is written only when true.
struct RevisionSummary {
  std::optional<std::string> avatar;
  std::vector<std::string> outfits;
  std::vector<std::string> sources;
  std::uint32_t lighting_materials = 0;
  std::vector<std::string> sdk_fixes;
  bool optimizer = false;
  friend bool operator==(const RevisionSummary&, const RevisionSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(RevisionSummary);

struct ProductionRevision {
  std::string id;
  RevisionTrigger before = RevisionTrigger::materials;
  std::string taken_at;
  RevisionState state;
  RevisionSummary summary;
  bool edited_in_unity = false;
  friend bool operator==(const ProductionRevision&, const ProductionRevision&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionRevision);

struct ParameterEntry {
  std::string name;
  std::uint8_t bits = 0;
  bool unique = false;
  friend bool operator==(const ParameterEntry&, const ParameterEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(ParameterEntry);

struct ParameterComponent {
  std::string path;
  std::vector<ParameterEntry> parameters;
  friend bool operator==(const ParameterComponent&, const ParameterComponent&) = default;
};
TELVO_JSON_DECLARE_RECORD(ParameterComponent);

struct ParameterBudget {
  bool expression_parameters_observed = false;
  std::vector<ParameterEntry> expression_parameters;
  std::vector<ParameterComponent> ma_components;
  std::uint32_t unresolved_prefix_configs = 0;
  bool truncated = false;
  friend bool operator==(const ParameterBudget&, const ParameterBudget&) = default;
};
TELVO_JSON_DECLARE_RECORD(ParameterBudget);

// One texture import setting change, as the adapter hands it to the editor ("textureChanges").
struct TextureImportChange {
  std::string path;
  TexturePlatform platform = TexturePlatform::pc;
  std::uint32_t max_size = 0;
  std::string format;
  friend bool operator==(const TextureImportChange&, const TextureImportChange&) = default;
};
TELVO_JSON_DECLARE_RECORD(TextureImportChange);

}  // namespace telvo::orchestrator
