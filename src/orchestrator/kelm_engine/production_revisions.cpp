#include "orchestrator/kelm_engine/production_revisions.hpp"

#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"

namespace telvo::orchestrator {

namespace {

// The result's packageVersions when it is an object of texts only; else empty.
std::map<std::string, std::string> recorded_package_versions(const ProductionRun& run) {
  std::map<std::string, std::string> versions;
  const json::Value* value = run.result.get("packageVersions");
  if (value == nullptr || !value->is_object()) return versions;
  for (const auto& member : value->as_object()) {
    if (!member.value.is_string()) return {};
    versions[member.key] = member.value.as_string();
  }
  return versions;
}

}  // namespace

std::string take_production_revision(KelmCheckServices& checks, const core::Clock& clock, ProductionRun& run,
                                     RevisionTrigger before, bool edited_in_unity) {
  RevisionState state;
  state.texture_memory = checks.texture_settings_snapshot(run);
  state.face_tracking_manual = needs_face_tracking_manual_replay(run);
  state.choices = run.choices;
  state.sources = revision_sources_from_prepared(run.sources);
  state.selection = run.selection;
  state.lighting = checks.capture_material_lighting(run);
  state.sdk_fixes = run.sdk_fixes_applied;
  state.package_versions = recorded_package_versions(run);
  state.fits = run.applied_fits;
  state.optimizer = run.optimizer && run.optimizer->enabled;

  ProductionRevision revision;
  revision.id = new_revision_id(run, clock);
  revision.before = before;
  revision.taken_at = clock.now_timestamp();
  revision.summary = build_revision_summary(run, state);
  revision.state = std::move(state);
  revision.edited_in_unity = edited_in_unity;
  std::string id = revision.id;
  run.revisions.insert(run.revisions.begin(), std::move(revision));
  if (run.revisions.size() > kMaxRevisions) run.revisions.resize(kMaxRevisions);
  return id;
}

Result<void, core::AppErrorV1> check_revision_sources(KelmUnityAdapter& adapter,
                                                      std::span<const RevisionSource> sources) {
  std::string notes;
  for (const RevisionSource& source : sources) {
    TELVO_TRY(const std::optional<std::string> digest, adapter.current_source_digest(source.source_id));
    if (digest && *digest == source.sha256) continue;
    if (!notes.empty()) notes += ", ";
    notes += source.name + (digest ? " changed in the library" : " is no longer in the library");
  }
  if (notes.empty()) return {};
  return unexpected(build_kelm_production_error(
      kelm_codes::revision_source_missing, "This version's original packages are unavailable: " + notes +
                                     ". Supply these exact original packages in the library, then retry."));
}

bool project_edited_in_unity(KelmProductionAccess& access, const ProductionRun& run) {
  auto check = check_project_fingerprint(access, run);
  return !check || !check->matches;
}

}  // namespace telvo::orchestrator
