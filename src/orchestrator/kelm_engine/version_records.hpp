// Helpers of a line's version records: the id of a new version, the summary the front end lists,
// the legacy version of a line stored before versions existed, the digest with which a version
// restore is reviewed, what restoring a version has to change, and the bounds of the size
// evidence that Unity reports for prefab candidates.
//
// Pure functions over the values handed in (the id reads the clock); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

enum class OptimizerChange : std::uint8_t { TurnOff = 0, TurnOn = 1, Keep = 2 };

struct RevisionRestoreDelta {
  std::vector<MaterialLighting> lighting;
  std::vector<std::string> sdk_fixes_to_replay;
  bool choices_changed = false;
  bool selection_changed = false;
  bool observed_conflict = false;
  OptimizerChange optimizer_change = OptimizerChange::Keep;
  friend bool operator==(const RevisionRestoreDelta&, const RevisionRestoreDelta&) = default;
};

// "rev-" + nanoseconds since 1970 (0 before it), with "_" appended while a version has the id.
std::string new_revision_id(const ProductionRun& run, const core::Clock& clock);
RevisionSummary build_revision_summary(const ProductionRun& run, const RevisionState& state);
// A version of the restore point of a line that has one but no versions; none otherwise.
std::optional<ProductionRevision> build_legacy_revision(const ProductionRun& run);
Result<std::string, core::AppErrorV1> digest_revision_plan(const ProductionRun& run, const ProductionRevision& revision,
                                                           std::string_view current_fingerprint);
RevisionRestoreDelta compute_revision_restore_delta(const ProductionRun& run, const ProductionRevision& revision);
// "receipt_invalid" "Footprint evidence exceeds its contract." for the first candidate out of bounds.
Result<void, core::AppErrorV1> validate_footprint_evidence(std::span<const PrefabCandidate> candidates);

// The last "/" segment of a prefab path with every trailing ".prefab" removed.
std::string prefab_display_name(std::string_view prefab_path);

}  // namespace telvo::orchestrator
