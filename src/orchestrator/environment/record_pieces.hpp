// Small record pieces that other records are built from: the `subject`, `sourceRef` and
// `resolution` of a production evidence record, the evidence kind (read as a name or as a
// one-key object whose value is null), and one step of the version 0.1 scenario procedure.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

// `label` is written only when present.
struct EvidenceSubject {
  std::string ref;
  std::optional<std::string> label;
  friend bool operator==(const EvidenceSubject&, const EvidenceSubject&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceSubject);

// Each member is written only when present; with neither the object is empty.
struct EvidenceSourceRef {
  std::optional<std::string> local_resolution_id;
  std::optional<std::string> task_correlation;
  friend bool operator==(const EvidenceSourceRef&, const EvidenceSourceRef&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceSourceRef);

struct EvidenceResolution {
  std::string resolved_at;
  std::string resolution_ref;
  friend bool operator==(const EvidenceResolution&, const EvidenceResolution&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceResolution);

enum class ProductionEvidenceKind : std::uint8_t { missing_asset, missing_package, version_mismatch, guard_denied };
TELVO_JSON_DECLARE_ENUM(ProductionEvidenceKind);

struct ScenarioSopStep {
  std::string id;
  std::string title;
  std::string explanation;
  std::string expected_result;
  bool automatic = false;
  friend bool operator==(const ScenarioSopStep&, const ScenarioSopStep&) = default;
};
TELVO_JSON_DECLARE_RECORD(ScenarioSopStep);

}  // namespace telvo::orchestrator
