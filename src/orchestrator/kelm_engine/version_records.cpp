#include "orchestrator/kelm_engine/version_records.hpp"

#include <algorithm>
#include <string>

#include "core/json_codec.hpp"
#include "core/fatal.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::uint64_t kMaxTriangles = 500'000'000;
constexpr std::uint32_t kMaxMeshes = 4096;
constexpr std::uint32_t kMaxMaterialSlots = 8192;
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 40;
constexpr std::uint32_t kMaxPhysBones = 65536;

const PrefabCandidate* candidate_at(const ProductionRun& run, std::string_view path) {
  const auto it = std::find_if(run.prefabs.begin(), run.prefabs.end(),
                               [&](const PrefabCandidate& c) { return c.path == path; });
  return it == run.prefabs.end() ? nullptr : &*it;
}

std::vector<std::string> sorted_choice_texts(std::span<const SourceChoice> choices) {
  std::vector<std::string> texts;
  texts.reserve(choices.size());
  for (const SourceChoice& choice : choices) {
    texts.push_back(choice.source_id + ":" + std::string(json::enum_name(choice.role)));
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Compact text fed to a digest in slices, so that a large state is never held as one text.
class DigestSink {
 public:
  std::string& text() { return slice_; }
  void feed_if_full() {
    if (slice_.size() < kSlice) return;
    sha_.update(slice_);
    slice_.clear();
  }
  std::string finish() {
    sha_.update(slice_);
    return hex_lower(sha_.finish());
  }

 private:
  static constexpr std::size_t kSlice = 64 * 1024;
  core::Sha256 sha_;
  std::string slice_;
};

// A value's compact text; the members or elements of a large object or array slice by slice.
void write_to_digest(const json::Value& value, DigestSink& sink) {
  if (value.is_object()) {
    sink.text().push_back('{');
    bool first = true;
    for (const json::Member& member : value.as_object()) {
      if (!first) sink.text().push_back(',');
      first = false;
      json::write_json_string(member.key, sink.text());
      sink.text().push_back(':');
      json::write_json_value(member.value, sink.text());
      sink.feed_if_full();
    }
    sink.text().push_back('}');
  } else if (value.is_array()) {
    sink.text().push_back('[');
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!first) sink.text().push_back(',');
      first = false;
      json::write_json_value(element, sink.text());
      sink.feed_if_full();
    }
    sink.text().push_back(']');
  } else {
    json::write_json_value(value, sink.text());
  }
}

// The digest of the state's compact text as its table writes it. The texture snapshot (thousands
// of entries) is written straight from the stored value rather than copied into a written tree:
// the table writes every member, the snapshot first.
Result<std::string, json::WriteError> digest_revision_state(const RevisionState& state) {
  const RevisionState others{json::Value(), state.face_tracking_manual, state.choices,    state.sources,
                             state.selection, state.lighting,           state.sdk_fixes,  state.package_versions,
                             state.fits,      state.optimizer};
  TELVO_TRY(const json::Value tree, json::to_value(others));
  const json::Object& members = tree.as_object();
  TELVO_CHECK(members.size() > 0 && members.at_index(0).key == "textureMemory",
              "the revision state writes its texture snapshot first");
  DigestSink sink;
  sink.text().append("{\"textureMemory\":");
  write_to_digest(state.texture_memory, sink);
  for (std::size_t i = 1; i < members.size(); ++i) {
    sink.text().push_back(',');
    json::write_json_string(members.at_index(i).key, sink.text());
    sink.text().push_back(':');
    json::write_json_value(members.at_index(i).value, sink.text());
  }
  sink.text().push_back('}');
  return sink.finish();
}

}  // namespace

std::string prefab_display_name(std::string_view prefab_path) {
  const std::size_t slash = prefab_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? prefab_path : prefab_path.substr(slash + 1);
  constexpr std::string_view kSuffix = ".prefab";
  while (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
  return std::string(name);
}

std::string new_revision_id(const ProductionRun& run, const core::Clock& clock) {
  std::string id = "rev-" + core::to_decimal(core::unix_nanos(clock.now()));
  const auto taken = [&](const std::string& candidate) {
    return std::any_of(run.revisions.begin(), run.revisions.end(),
                       [&](const ProductionRevision& r) { return r.id == candidate; });
  };
  while (taken(id)) id.push_back('_');
  return id;
}

RevisionSummary build_revision_summary(const ProductionRun& run, const RevisionState& state) {
  RevisionSummary summary;
  if (state.selection) {
    const json::Value* name = run.result.get("facts") ? run.result.get("facts")->get("avatarName") : nullptr;
    if (name != nullptr && name->is_string() && !name->as_string().empty()) {
      summary.avatar = name->as_string();
    } else if (const PrefabCandidate* c = candidate_at(run, state.selection->avatar_prefab)) {
      summary.avatar = c->name;
    } else {
      summary.avatar = prefab_display_name(state.selection->avatar_prefab);
    }
    summary.outfits = outfit_display_names(state.selection->outfits, run.prefabs);
  }
  for (const PreparedSource& source : run.sources) summary.sources.push_back(source.item_name);
  summary.lighting_materials = static_cast<std::uint32_t>(state.lighting.size());
  summary.sdk_fixes = state.sdk_fixes;
  summary.optimizer = state.optimizer;
  return summary;
}

std::optional<ProductionRevision> build_legacy_revision(const ProductionRun& run) {
  if (!run.revisions.empty() || !run.snapshot_id) return std::nullopt;
  ProductionRevision revision;
  revision.id = "rev-legacy-" + *run.snapshot_id;
  revision.before = RevisionTrigger::assembly;
  revision.taken_at = run.created_at;
  revision.edited_in_unity = false;
  if (run.snapshot_sources) {
    revision.state.choices = run.snapshot_sources->choices;
    revision.state.sources = revision_sources_from_prepared(run.snapshot_sources->sources);
  }
  revision.state.selection = run.snapshot_selection;
  revision.summary = build_revision_summary(run, revision.state);
  return revision;
}

Result<std::string, core::AppErrorV1> digest_revision_plan(const ProductionRun& run, const ProductionRevision& revision,
                                                           std::string_view current_fingerprint) {
  auto state_digest = digest_revision_state(revision.state);
  if (!state_digest) return unexpected(build_kelm_store_failed_from_json_error(std::move(state_digest).error()));
  auto root = json::to_value(run.project_root);
  if (!root) return unexpected(build_kelm_store_failed_from_json_error(std::move(root).error()));
  json::Object document;
  document.reserve(7);
  document.insert("operation", json::Value("restore_revision"));
  document.insert("runId", json::Value(run.run_id));
  document.insert("revision", json::Value(run.revision));
  document.insert("projectRoot", std::move(*root));
  document.insert("currentFingerprint", json::Value(current_fingerprint));
  document.insert("revisionId", json::Value(revision.id));
  document.insert("state", json::Value(std::move(*state_digest)));
  return hex_lower(sha256_digest_bytes(json::to_compact_string(json::Value(std::move(document)))));
}

RevisionRestoreDelta compute_revision_restore_delta(const ProductionRun& run, const ProductionRevision& revision) {
  RevisionRestoreDelta delta;
  const RevisionState& state = revision.state;
  if (!state.choices.empty()) {
    delta.choices_changed = sorted_choice_texts(state.choices) != sorted_choice_texts(run.choices);
  }
  const AssemblySelection* reference = nullptr;
  if (state.selection && !state.selection->outfits.empty()) {
    reference = &*state.selection;
    delta.selection_changed = delta.choices_changed || !run.selection ||
                              run.selection->avatar_prefab != reference->avatar_prefab ||
                              run.selection->outfits != reference->outfits;
  }
  const std::optional<AssemblySelection> observed = read_observed_selection(run).selection;
  const bool run_on = run.optimizer && run.optimizer->enabled;
  bool current = run_on;
  if (delta.choices_changed) {
    current = false;
  } else if (!observed) {
    current = delta.selection_changed ? false : run_on;
  } else if (reference == nullptr) {
    delta.observed_conflict = !observed->outfits.empty();
    current = delta.observed_conflict ? false : run_on;
  } else if (!delta.selection_changed) {
    current = run_on;
  } else if (observed->avatar_prefab == reference->avatar_prefab &&
             validate_existing_outfits_kept(*observed, *reference).has_value()) {
    current = run_on;
  } else {
    delta.observed_conflict = true;
    current = false;
  }
  const bool target = reference != nullptr && state.optimizer;
  delta.optimizer_change = target == current ? OptimizerChange::Keep
                                             : (target ? OptimizerChange::TurnOn : OptimizerChange::TurnOff);
  delta.lighting = state.lighting;
  delta.sdk_fixes_to_replay = collect_unapplied_sdk_fixes(state, run);
  return delta;
}

Result<void, core::AppErrorV1> validate_footprint_evidence(std::span<const PrefabCandidate> candidates) {
  for (const PrefabCandidate& candidate : candidates) {
    if (!candidate.footprint) continue;
    const CandidateFootprint& f = *candidate.footprint;
    if (f.triangles > kMaxTriangles || f.meshes > kMaxMeshes || f.skinned_meshes > f.meshes ||
        f.material_slots > kMaxMaterialSlots || f.texture_bytes > kMaxBytes || f.mesh_bytes > kMaxBytes ||
        f.phys_bones > kMaxPhysBones) {
      return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid, "Footprint evidence exceeds its contract."));
    }
  }
  return {};
}

}  // namespace telvo::orchestrator
