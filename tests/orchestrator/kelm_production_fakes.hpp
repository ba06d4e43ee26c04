// The scripted Unity adapter of the Kelm production tests, and a run store over it for the
// shared checks.
//
// FakeKelmUnityAdapter answers all 33 slots. It records every call by slot name, fails any chosen
// slot (every call, or only its n-th), and calls a hook before it answers, so that a test can
// cancel the task, edit the project or lock it between two steps. It models the work project as
// a content counter: every change raises it, the fingerprints are made from it ("fp-<n>", and
// "sha256:v1-<n>" in the older form), snapshots keep the counter under their id and a restore
// puts it back. Each snapshot is also a real folder <projectRoot>/.telvo/snapshots/<id>, made when
// it is taken and removed when it is pruned, as the adapter keeps them. While `locked` is
// set (Unity holds the project) the slots that read or change the tree refuse with
// "project_open". Bridge operations feed `readings` to the step context, ask it for the task's
// cancellation and then answer a receipt made of the scripted candidates and facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/json_value.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/kelm_unity_adapter.hpp"
#include "orchestrator/kelm_production/production_access.hpp"

namespace telvo::orchestrator::testing {

inline constexpr const char* kFakeEditorVersion = "2022.3.22f1";

class FakeKelmUnityAdapter final : public KelmUnityAdapter {
 public:
  // ---- What the test reads back
  std::vector<std::string> calls;
  int count(std::string_view slot) const {
    int n = 0;
    for (const std::string& c : calls) n += c == slot ? 1 : 0;
    return n;
  }
  std::vector<AssemblySelection> assembled;
  std::vector<std::vector<SavedFit>> fits_given;
  std::vector<RecipeApplyTarget> targets_given;
  std::vector<std::vector<std::string>> sdk_fixes_given;
  std::vector<bool> optimizer_given;
  std::vector<std::string> restored;
  std::vector<std::vector<TextureImportChange>> texture_changes_given;
  std::vector<std::vector<std::string>> kept;
  std::vector<std::string> library_products_asked;

  // ---- Failures and the hook
  void fail(const std::string& slot, core::AppErrorV1 error) { failures_[slot][0] = std::move(error); }
  void fail_call(const std::string& slot, int nth, core::AppErrorV1 error) { failures_[slot][nth] = std::move(error); }
  void clear_failures() { failures_.clear(); }
  std::function<void(std::string_view slot)> on_call;

  // ---- The modelled work project
  std::uint64_t content = 1;
  std::map<std::string, std::uint64_t> snapshots;
  bool locked = false;
  int snapshot_counter = 0;
  std::string fingerprint() const { return "fp-" + std::to_string(content); }
  std::string fingerprint_v1() const { return "sha256:v1-" + std::to_string(content); }

  // ---- Scripted answers
  std::vector<ProductionSource> sources;
  ProductionEditor editor{"/editors/2022.3.22f1/Editor/Unity", kFakeEditorVersion};
  std::optional<std::vector<PreparedSource>> prepared;  // default: one per choice
  std::map<std::string, std::string> library_shops;     // product id -> the library's shop name
  std::vector<PrefabCandidate> prefabs;
  json::Value facts = json::Value(json::Object());
  std::map<std::string, json::Value> facts_by_slot;
  json::Value package_versions = json::Value(json::Object());
  std::vector<RecipeMaterialResolution> recipe_candidates;
  std::string reported_editor_version = kFakeEditorVersion;
  // Set: the Unity fingerprint of every receipt (the turntable reports the avatar unchanged).
  std::optional<std::string> reported_unity_fingerprint;
  std::vector<UnityProgress> readings;
  std::function<void(int)> between_readings;
  EditorCloseResult close_receipt{"0.1", "", "close-1", "saved", true, true, true, "", ""};
  bool close_releases_lock = true;
  json::Value open_receipt = json::Value(json::Object());
  // The SDK jobs: the reports handed to the progress handler, then the editor's outcome.
  std::vector<SdkJobProgress> sdk_reports;
  SdkUploadOutcome upload_outcome{"succeeded", "avtr_0123abcd-0123-4567-89ab-0123456789ab", true, {}, "", {}, {}, {},
                                  {}};
  SdkLocalTestOutcome local_test_outcome{"succeeded", {}, "", {}, {}, {}, {}};
  std::vector<UploadJobRequest> uploads_given;
  std::vector<std::string> tests_given;
  // sourceId -> the library's current digest of its package; a source not listed is gone.
  std::map<std::string, std::string> library_digests;

  static core::AppErrorV1 project_open() {
    return build_kelm_production_error(orchestrator::kelm_codes::project_open,
                                       "Close this project's Unity Editor, then reinspect before production.");
  }

  // ---- Slots
  KelmResult<std::vector<ProductionSource>> list_local_production_sources() override {
    TELVO_TRY_VOID(enter("list_local_production_sources"));
    return sources;
  }
  KelmResult<std::map<std::string, std::string>> check_recipe_material_sources(std::span<const RecipeMaterial>) override {
    TELVO_TRY_VOID(enter("check_recipe_material_sources"));
    return std::map<std::string, std::string>();
  }
  KelmResult<std::vector<RecipeMaterialResolution>> find_recipe_material_candidates(
      const ProductionRecipe&, const std::map<std::string, std::string>&) override {
    TELVO_TRY_VOID(enter("find_recipe_material_candidates"));
    return recipe_candidates;
  }
  KelmResult<std::optional<std::string>> look_up_library_product(std::string_view product_id) override {
    library_products_asked.emplace_back(product_id);
    TELVO_TRY_VOID(enter("look_up_library_product"));
    const auto shop = library_shops.find(std::string(product_id));
    if (shop == library_shops.end()) return std::optional<std::string>();
    return std::optional<std::string>(shop->second);
  }
  KelmResult<std::map<std::string, std::vector<std::string>>> identify_imported_material(
      std::span<const RecipeMaterial>, const std::map<std::string, std::string>&) override {
    TELVO_TRY_VOID(enter("identify_imported_material"));
    return std::map<std::string, std::vector<std::string>>();
  }
  std::vector<ProductionEditor> list_production_editors() override {
    (void)enter("list_production_editors");
    return {editor};
  }
  KelmResult<ProductionEditor> select_production_editor(std::string_view) override {
    TELVO_TRY_VOID(enter("select_production_editor"));
    return editor;
  }
  KelmResult<void> create_work_project(const ProductionRun&, const TaskHandle&) override {
    TELVO_TRY_VOID(enter("create_work_project"));
    ++content;
    return {};
  }
  KelmResult<std::vector<PreparedSource>> import_materials(const ProductionRun& run, const TaskHandle&) override {
    TELVO_TRY_VOID(enter_tree("import_materials"));
    ++content;
    return prepared_for(run);
  }
  KelmResult<std::vector<PreparedSource>> import_chosen_materials(const ProductionRun& run,
                                                                  std::span<const PreparedSource>,
                                                                  const TaskHandle&) override {
    TELVO_TRY_VOID(enter_tree("import_chosen_materials"));
    ++content;
    return prepared_for(run);
  }
  KelmResult<void> rebuild_work_folder(const ProductionRun&) override {
    TELVO_TRY_VOID(enter_tree("rebuild_work_folder"));
    ++content;
    return {};
  }
  KelmResult<KelmOperationReceipt> run_prepare_operation(const ProductionRun&, UnityStepContext& step) override {
    return bridge("run_prepare_operation", step, {});
  }
  KelmResult<KelmOperationReceipt> run_assemble_operation(const ProductionRun&, const AssemblySelection& selection,
                                                          std::span<const SavedFit> fits,
                                                          UnityStepContext& step) override {
    assembled.push_back(selection);
    fits_given.emplace_back(fits.begin(), fits.end());
    return bridge("run_assemble_operation", step, {});
  }
  KelmResult<KelmOperationReceipt> run_apply_recipe_operation(const ProductionRun&, const AssemblySelection& selection,
                                                              const RecipeApplyTarget& target,
                                                              std::span<const SavedFit> fits,
                                                              UnityStepContext& step) override {
    assembled.push_back(selection);
    targets_given.push_back(target);
    fits_given.emplace_back(fits.begin(), fits.end());
    return bridge("run_apply_recipe_operation", step, {});
  }
  KelmResult<std::string> fingerprint_work_project(const std::filesystem::path&) override {
    TELVO_TRY_VOID(enter_tree("fingerprint_work_project"));
    return fingerprint();
  }
  KelmResult<std::string> fingerprint_work_project_v1(const std::filesystem::path&) override {
    TELVO_TRY_VOID(enter_tree("fingerprint_work_project_v1"));
    return fingerprint_v1();
  }
  KelmResult<KelmOperationReceipt> run_sdk_fix_operation(const ProductionRun&, std::span<const std::string> fixes,
                                                         UnityStepContext& step) override {
    sdk_fixes_given.emplace_back(fixes.begin(), fixes.end());
    json::Array applied;
    for (const std::string& fix : fixes) applied.push_back(json::Value(fix));
    json::Value extra = json::Value(json::Object());
    extra.as_object().insert("sdkFixesApplied", json::Value(std::move(applied)));
    return bridge("run_sdk_fix_operation", step, std::move(extra));
  }
  KelmResult<KelmOperationReceipt> run_outfit_removal_operation(const ProductionRun&, const OutfitRemoval&,
                                                                UnityStepContext& step) override {
    return bridge("run_outfit_removal_operation", step, {});
  }
  KelmResult<std::string> create_work_snapshot(const ProductionRun& run) override {
    TELVO_TRY_VOID(enter_tree("create_work_snapshot"));
    return take_snapshot(run);
  }
  KelmResult<KelmOperationReceipt> run_texture_import_operation(const ProductionRun&,
                                                                std::span<const TextureImportChange> changes,
                                                                UnityStepContext& step) override {
    texture_changes_given.emplace_back(changes.begin(), changes.end());
    return bridge("run_texture_import_operation", step, {});
  }
  KelmResult<KelmOperationReceipt> run_face_tracking_patch_operation(const ProductionRun&, const FaceTrackingPatch&,
                                                                     UnityStepContext& step) override {
    return bridge("run_face_tracking_patch_operation", step, {});
  }
  KelmResult<KelmOperationReceipt> run_optimizer_operation(const ProductionRun&, bool enabled,
                                                           UnityStepContext& step) override {
    optimizer_given.push_back(enabled);
    return bridge("run_optimizer_operation", step, {});
  }
  KelmResult<void> restore_work_snapshot(const ProductionRun&, std::string_view snapshot_id) override {
    TELVO_TRY_VOID(enter_tree("restore_work_snapshot"));
    const auto it = snapshots.find(std::string(snapshot_id));
    if (it == snapshots.end()) {
      return unexpected(build_kelm_production_error(orchestrator::kelm_codes::restore_failed, "The snapshot folder is missing."));
    }
    restored.emplace_back(snapshot_id);
    content = it->second;
    return {};
  }
  KelmResult<std::optional<std::string>> current_source_digest(std::string_view source_id) override {
    TELVO_TRY_VOID(enter("current_source_digest"));
    const auto it = library_digests.find(std::string(source_id));
    return it == library_digests.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  std::vector<std::string> prune_work_snapshots(const ProductionRun& run, std::span<const std::string> keep) override {
    (void)enter("prune_work_snapshots");
    kept.emplace_back(keep.begin(), keep.end());
    std::vector<std::string> reports;
    for (auto it = snapshots.begin(); it != snapshots.end();) {
      if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
        ++it;
        continue;
      }
      reports.push_back("snapshot " + it->first + " pruned");
      std::error_code ignored;
      std::filesystem::remove_all(snapshot_folder(run, it->first), ignored);
      it = snapshots.erase(it);
    }
    return reports;
  }
  KelmResult<json::Value> open_project_in_unity(const ProductionRun&, const TaskHandle&) override {
    TELVO_TRY_VOID(enter("open_project_in_unity"));
    return open_receipt;
  }
  KelmResult<KelmOperationReceipt> run_turntable_operation(const ProductionRun&, UnityStepContext& step) override {
    return bridge("run_turntable_operation", step, {});
  }
  KelmResult<SdkUploadOutcome> start_sdk_upload(const ProductionRun&, const UploadJobRequest& request,
                                                const TaskHandle&, const SdkJobProgressSink& progress) override {
    uploads_given.push_back(request);
    TELVO_TRY_VOID(enter("start_sdk_upload"));
    for (const SdkJobProgress& report : sdk_reports) progress(report);
    return upload_outcome;
  }
  KelmResult<SdkLocalTestOutcome> start_local_test(const ProductionRun&, std::string_view test_id, const TaskHandle&,
                                                   const SdkJobProgressSink& progress) override {
    tests_given.emplace_back(test_id);
    TELVO_TRY_VOID(enter("start_local_test"));
    for (const SdkJobProgress& report : sdk_reports) progress(report);
    return local_test_outcome;
  }
  KelmResult<std::string> create_work_snapshot_unchecked(const ProductionRun& run) override {
    TELVO_TRY_VOID(enter("create_work_snapshot_unchecked"));
    return take_snapshot(run);
  }
  KelmResult<EditorCloseResult> close_editor_via_bridge(const ProductionRun& run, const TaskHandle&) override {
    TELVO_TRY_VOID(enter("close_editor_via_bridge"));
    EditorCloseResult receipt = close_receipt;
    receipt.run_id = run.run_id;
    if (receipt.outcome == "saved") ++content;
    if (receipt.editor_closed && close_releases_lock) locked = false;
    return receipt;
  }
  bool is_project_locked_by_unity(const std::filesystem::path&) override {
    (void)enter("is_project_locked_by_unity");
    return locked;
  }
  KelmResult<std::string> fingerprint_work_project_unchecked(const std::filesystem::path&) override {
    TELVO_TRY_VOID(enter("fingerprint_work_project_unchecked"));
    return fingerprint();
  }

 private:
  KelmResult<void> enter(const std::string& slot) {
    calls.push_back(slot);
    if (on_call) on_call(slot);
    const auto it = failures_.find(slot);
    if (it == failures_.end()) return {};
    const int nth = count(slot);
    if (auto one = it->second.find(nth); one != it->second.end()) return unexpected(one->second);
    if (auto every = it->second.find(0); every != it->second.end()) return unexpected(every->second);
    return {};
  }
  // A slot that reads or changes the project tree refuses while Unity holds it.
  KelmResult<void> enter_tree(const std::string& slot) {
    TELVO_TRY_VOID(enter(slot));
    if (locked) return unexpected(project_open());
    return {};
  }
  static std::filesystem::path snapshot_folder(const ProductionRun& run, const std::string& id) {
    return run.project_root / ".telvo" / "snapshots" / id;
  }
  std::string take_snapshot(const ProductionRun& run) {
    std::string id = "n3-snap-" + std::to_string(++snapshot_counter);
    snapshots[id] = content;
    if (!run.project_root.empty()) std::filesystem::create_directories(snapshot_folder(run, id));
    return id;
  }
  std::vector<PreparedSource> prepared_for(const ProductionRun& run) const {
    if (prepared) return *prepared;
    std::vector<PreparedSource> out;
    for (const SourceChoice& choice : run.choices) {
      out.push_back(PreparedSource{choice.source_id, choice.role, "Packages/" + choice.source_id + ".unitypackage",
                                   "Item " + choice.source_id, "sha256:" + std::string(64, 'a'),
                                   {"Assets/" + choice.source_id + "/main.prefab"}});
    }
    return out;
  }
  KelmResult<KelmOperationReceipt> bridge(const std::string& slot, UnityStepContext& step, json::Value extra) {
    TELVO_TRY_VOID(enter_tree(slot));
    int n = 0;
    for (const UnityProgress& reading : readings) {
      TELVO_TRY_VOID(step.update_unity_progress(reading));
      if (between_readings) between_readings(++n);
    }
    if (step.kelm_task_cancel_requested()) return unexpected(step.unity_task_cancelled_error());
    ++content;
    json::Value slot_facts = facts_by_slot.count(slot) != 0 ? facts_by_slot.at(slot) : facts;
    if (extra.is_object() && slot_facts.is_object()) {
      for (const auto& member : extra.as_object()) {
        if (!slot_facts.as_object().contains(member.key)) slot_facts.as_object().insert(member.key, member.value);
      }
    }
    json::Object evidence;
    evidence.insert("facts", std::move(slot_facts));
    evidence.insert("packageVersions", package_versions);
    evidence.insert("diagnostics", json::Value(json::Array()));
    evidence.insert("officialSdkChecks", json::Value("not_run"));
    evidence.insert("visualReview", json::Value("pending"));
    return KelmOperationReceipt{prefabs, reported_unity_fingerprint.value_or("unity-" + std::to_string(content)),
                                reported_editor_version,
                                json::Value(std::move(evidence))};
  }

  std::map<std::string, std::map<int, core::AppErrorV1>> failures_;
};

// A run store of given runs over the scripted adapter, for the checks that take the access.
class FakeProductionAccess : public KelmProductionAccess {
 public:
  std::filesystem::path root;
  std::map<std::string, ProductionRun> runs;
  FakeKelmUnityAdapter adapter;

  std::filesystem::path store_root() const override { return root; }
  Result<ProductionRun, core::AppErrorV1> load_production_run(std::string_view run_id) override {
    const auto it = runs.find(std::string(run_id));
    if (it == runs.end()) return unexpected(build_kelm_production_error(std::string_view("run_missing"), "No such run."));
    return it->second;
  }
  KelmUnityAdapter& unity_adapter() override { return adapter; }
};

}  // namespace telvo::orchestrator::testing
