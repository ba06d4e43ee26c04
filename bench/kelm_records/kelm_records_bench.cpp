// The production run document of a large seeded run: 3,000 steps, 12 sources of 150 asset paths,
// 200 prefab candidates with footprints, parameter budgets and object paths (60 with previews),
// 50 revisions each holding a 200-object fit (about 7 MB indented; reported as `bytes`). Beside
// nlohmann ordered_json over the same structs with the same keys, in the same run:
//   write  - write_production_run_document_into a reused buffer / build + dump(2)
//   parse  - parse_production_run_json / parse + extraction into the same structs
//   digest - compute_production_plan_digest with 10 fits / build + dump() + the same SHA-256
// Each of our arms also times its anchor for as many iterations and reports `ratio` (ours/anchor,
// thread CPU time). A smoke run: sources of 15 asset paths, 20 candidates, 100 steps and 3
// revisions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "core/json_record.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/plan_digests.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"

namespace {

namespace json = telvo::json;
namespace orch = telvo::orchestrator;
using OJ = nlohmann::ordered_json;

// Thread CPU time: the ratio stays meaningful on a shared, loaded machine.
struct Clock {
  using duration = std::chrono::nanoseconds;
  static std::chrono::nanoseconds now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

// ---- the seeded run -----------------------------------------------------------------------------

std::string hex64(std::mt19937_64& rng) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(64, '0');
  for (char& c : s) c = digits[rng() & 15];
  return s;
}

const std::size_t kAssetPaths = telvo::bench::smoke_or<std::size_t>(150, 15);
const std::size_t kCandidates = telvo::bench::smoke_or<std::size_t>(200, 20);
const std::size_t kSteps = telvo::bench::smoke_or<std::size_t>(3000, 100);
const std::size_t kRevisions = telvo::bench::smoke_or<std::size_t>(50, 3);

double coord(std::mt19937_64& rng) { return static_cast<double>(rng() % 2000) / 1000.0 - 1.0; }

orch::AppliedFit make_fit(std::mt19937_64& rng, std::size_t n, std::size_t objects) {
  orch::AppliedFit fit;
  fit.source_id = "src-" + std::to_string(n % 12);
  fit.fit_id = "fit-" + std::to_string(n);
  fit.name = "Fit for outfit " + std::to_string(n);
  fit.objects.resize(objects);
  for (std::size_t i = 0; i < objects; ++i) {
    orch::FitObject& o = fit.objects[i];
    o.path = "Armature/Hips/Outfit_" + std::to_string(n) + "/B" + std::to_string(i);
    o.local_position = {coord(rng), coord(rng), coord(rng)};
    o.local_rotation = {coord(rng), coord(rng), coord(rng), 1.0};
    o.local_scale = {1.0, 1.0, 1.0};
  }
  return fit;
}

orch::AssemblySelection make_selection() {
  orch::AssemblySelection s;
  s.avatar_prefab = "Assets/Avatar/Base.prefab";
  for (std::size_t i = 1; i < 9; ++i) {
    orch::OutfitSelection o;
    o.source_id = "src-" + std::to_string(i);
    o.prefab_path = "Assets/Outfits/Outfit_" + std::to_string(i) + ".prefab";
    o.mode = i % 3 == 0 ? orch::BindingMode::attach_to_bone : orch::BindingMode::merge_armature;
    o.bone = i % 3 == 0 ? "Head" : "";
    o.toggle_name = "Outfit " + std::to_string(i);
    o.active = i % 2 == 0;
    o.saved = i % 4 != 0;
    o.group = i % 5 == 0 ? "tops" : "";
    s.outfits.push_back(std::move(o));
  }
  return s;
}

orch::ProductionRun make_run() {
  std::mt19937_64 rng(20261214);
  orch::ProductionRun run;
  run.schema_version = "0.3";
  run.created_at = "2026-12-14T04:20:22.123Z";
  run.revision = 51;
  run.run_id = "run-0001";
  run.phase = "assembled";
  run.task_id = "task-0001";
  run.editor = {"/opt/unity/2022.3.22f1/Editor/Unity", "2022.3.22f1"};
  run.project_root = "/home/user/KelmProjects/run-0001";
  for (std::size_t s = 0; s < 12; ++s) {
    const auto role = s == 0 ? orch::SourceRole::avatar : s < 9 ? orch::SourceRole::outfit : orch::SourceRole::dependency;
    run.choices.push_back({"src-" + std::to_string(s), role});
    orch::PreparedSource src;
    src.source_id = "src-" + std::to_string(s);
    src.role = role;
    src.name = "Source package " + std::to_string(s);
    src.item_name = "Item " + std::to_string(s);
    src.sha256 = hex64(rng);
    for (std::size_t a = 0; a < kAssetPaths; ++a)
      src.asset_paths.push_back("Assets/V" + std::to_string(s) + "/t" + std::to_string(a) + ".png");
    run.sources.push_back(std::move(src));
  }
  for (std::size_t p = 0; p < kCandidates; ++p) {
    orch::PrefabCandidate c;
    c.source_id = "src-" + std::to_string(p % 12);
    c.path = "Assets/Vendor" + std::to_string(p % 12) + "/Prefabs/Candidate_" + std::to_string(p) + ".prefab";
    c.name = "Candidate " + std::to_string(p);
    c.is_avatar = p % 12 == 0;
    c.has_skinned_mesh = true;
    c.has_merge_armature = p % 2 == 0;
    c.has_missing_scripts = p % 17 == 0;
    c.humanoid_bones = {"Hips", "Spine", "Chest", "Neck", "Head"};
    if (p < 60) c.preview = ".telvo/previews/candidates/" + std::to_string(p) + ".png";
    orch::ParameterBudget b;
    b.expression_parameters_observed = true;
    for (std::size_t e = 0; e < 6; ++e)
      b.expression_parameters.push_back({"Param_" + std::to_string(e), static_cast<std::uint8_t>(e % 2 ? 8 : 1), e == 0});
    b.ma_components.push_back({"Menu/Toggle_" + std::to_string(p), {{"Toggle", 1, false}, {"Color", 8, true}}});
    c.parameter_budget = std::move(b);
    c.prefab_guid = hex64(rng).substr(0, 32);
    std::vector<std::string> paths;
    for (std::size_t o = 0; o < 20; ++o) paths.push_back("Candidate_" + std::to_string(p) + "/Mesh_" + std::to_string(o));
    c.object_paths = std::move(paths);
    c.footprint = orch::CandidateFootprint{rng() % 200000, 12, 4, 3, rng() % 100000000, true, rng() % 10000000, p % 3 != 0, 7, true};
    run.prefabs.push_back(std::move(c));
  }
  run.project_fingerprint = hex64(rng);
  run.unity_fingerprint = hex64(rng);
  for (std::size_t i = 0; i < kSteps; ++i) {
    orch::ProductionStep s;
    s.key = "step." + std::to_string(i);
    s.name = "Import " + std::to_string(i % 12);
    s.state = i % 50 == 0 ? "failed" : "done";
    s.detail = i % 10 == 0 ? "Imported 150 assets" : "";
    if (i % 2 == 0) s.started_at = "2026-12-14T04:20:22Z";
    if (i % 4 == 0) s.ended_at = "2026-12-14T04:20:23Z";
    run.steps.push_back(std::move(s));
  }
  run.selection = make_selection();
  run.confirmed_digest = hex64(rng);
  run.snapshot_id = "snap-0001";
  run.snapshot_selection = run.selection;
  for (std::size_t r = 0; r < kRevisions; ++r) {
    orch::ProductionRevision rev;
    rev.id = "rev-" + std::to_string(r);
    rev.before = static_cast<orch::RevisionTrigger>(r % 11);
    rev.taken_at = "2026-12-14T05:00:00.000Z";
    orch::RevisionState& st = rev.state;
    st.face_tracking_manual = r % 2 == 0;
    st.choices = run.choices;
    for (const auto& src : run.sources) st.sources.push_back({src.source_id, src.role, src.name, src.sha256});
    st.selection = run.selection;
    st.lighting = {{"Body", "0.1", "1.0"}, {"Hair", "0.2", "0.9"}};
    st.sdk_fixes = {"missing_pipeline"};
    st.package_versions = {{"com.vrchat.avatars", "3.7.0"}, {"nadena.dev.modular-avatar", "1.10.0"}};
    st.fits.push_back(make_fit(rng, r, 200));
    st.optimizer = r % 3 == 0;
    rev.summary.avatar = "Base";
    rev.summary.outfits = {"Outfit 1", "Outfit 2"};
    rev.summary.sources = {"src-0", "src-1"};
    rev.summary.lighting_materials = 2;
    rev.summary.sdk_fixes = {"missing_pipeline"};
    rev.summary.optimizer = st.optimizer;
    rev.edited_in_unity = r % 5 == 0;
    run.revisions.push_back(std::move(rev));
  }
  run.sdk_fixes_applied = {"missing_pipeline", "blueprint_id"};
  run.recipe_id = "recipe-0001";
  run.package_pins = {{"com.vrchat.avatars", "3.7.0"}, {"nadena.dev.modular-avatar", "1.10.0"}};
  for (const auto& src : run.sources) run.recipe_source_hashes[src.source_id] = src.sha256;
  json::Object result;
  result.insert("outfits", json::Value(8));
  result.insert("avatar", json::Value("Base"));
  run.result = json::Value(std::move(result));
  return run;
}

std::vector<orch::AppliedFit> make_fits() {
  std::mt19937_64 rng(7);
  std::vector<orch::AppliedFit> fits;
  for (std::size_t i = 0; i < 10; ++i) fits.push_back(make_fit(rng, i, 200));
  return fits;
}

// ---- nlohmann: building (covers what the seeded run holds) --------------------------------------

template <typename E>
std::string name_of(E v) {
  return std::string(json::enum_name(v));
}
OJ opt(const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); }
OJ strings(const std::vector<std::string>& v) {
  OJ a = OJ::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}
OJ string_map(const std::map<std::string, std::string>& m) {
  OJ o = OJ::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}
OJ vec3(const orch::FitVec3& v) { return OJ{{"x", v.x}, {"y", v.y}, {"z", v.z}}; }
OJ fit_objects(const std::vector<orch::FitObject>& objects) {
  OJ a = OJ::array();
  for (const auto& o : objects) {
    OJ q{{"x", o.local_rotation.x}, {"y", o.local_rotation.y}, {"z", o.local_rotation.z}, {"w", o.local_rotation.w}};
    a.push_back(OJ{{"path", o.path}, {"localPosition", vec3(o.local_position)}, {"localRotation", std::move(q)},
                   {"localScale", vec3(o.local_scale)}});
  }
  return a;
}
OJ fit_oj(const orch::AppliedFit& f) {
  return OJ{{"sourceId", f.source_id}, {"fitId", opt(f.fit_id)}, {"name", opt(f.name)}, {"objects", fit_objects(f.objects)}};
}
OJ choices_oj(const std::vector<orch::SourceChoice>& v) {
  OJ a = OJ::array();
  for (const auto& c : v) a.push_back(OJ{{"sourceId", c.source_id}, {"role", name_of(c.role)}});
  return a;
}
OJ selection_oj(const orch::AssemblySelection& s) {
  OJ outfits = OJ::array();
  for (const auto& o : s.outfits) {
    OJ e{{"sourceId", o.source_id}, {"prefabPath", o.prefab_path}, {"mode", name_of(o.mode)},
         {"bone", o.bone},          {"toggleName", o.toggle_name},  {"active", o.active}};
    if (!o.saved) e["saved"] = false;
    if (!o.group.empty()) e["group"] = o.group;
    outfits.push_back(std::move(e));
  }
  return OJ{{"avatarPrefab", s.avatar_prefab}, {"outfits", std::move(outfits)}};
}
OJ opt_selection(const std::optional<orch::AssemblySelection>& s) { return s ? selection_oj(*s) : OJ(nullptr); }
OJ sources_oj(const std::vector<orch::PreparedSource>& v) {
  OJ a = OJ::array();
  for (const auto& s : v)
    a.push_back(OJ{{"sourceId", s.source_id}, {"role", name_of(s.role)}, {"name", s.name}, {"itemName", s.item_name},
                   {"sha256", s.sha256}, {"assetPaths", strings(s.asset_paths)}});
  return a;
}
OJ params_oj(const std::vector<orch::ParameterEntry>& v) {
  OJ a = OJ::array();
  for (const auto& p : v) a.push_back(OJ{{"name", p.name}, {"bits", p.bits}, {"unique", p.unique}});
  return a;
}
OJ prefabs_oj(const std::vector<orch::PrefabCandidate>& v) {
  OJ a = OJ::array();
  for (const auto& c : v) {
    OJ o{{"sourceId", c.source_id},
         {"path", c.path},
         {"name", c.name},
         {"isAvatar", c.is_avatar},
         {"hasSkinnedMesh", c.has_skinned_mesh},
         {"hasMergeArmature", c.has_merge_armature},
         {"hasMissingScripts", c.has_missing_scripts},
         {"humanoidBones", strings(c.humanoid_bones)}};
    if (c.preview) o["preview"] = *c.preview;
    if (c.parameter_budget) {
      const auto& b = *c.parameter_budget;
      OJ comps = OJ::array();
      for (const auto& m : b.ma_components) comps.push_back(OJ{{"path", m.path}, {"parameters", params_oj(m.parameters)}});
      o["parameterBudget"] = OJ{{"expressionParametersObserved", b.expression_parameters_observed},
                                {"expressionParameters", params_oj(b.expression_parameters)},
                                {"maComponents", std::move(comps)},
                                {"unresolvedPrefixConfigs", b.unresolved_prefix_configs},
                                {"truncated", b.truncated}};
    }
    if (c.prefab_guid) o["prefabGuid"] = *c.prefab_guid;
    if (c.object_paths) o["objectPaths"] = strings(*c.object_paths);
    if (c.footprint) {
      const auto& f = *c.footprint;
      o["footprint"] = OJ{{"triangles", f.triangles},       {"materialSlots", f.material_slots},
                          {"meshes", f.meshes},             {"skinnedMeshes", f.skinned_meshes},
                          {"textureBytes", f.texture_bytes}, {"textureComplete", f.texture_complete},
                          {"meshBytes", f.mesh_bytes},       {"meshComplete", f.mesh_complete},
                          {"physBones", f.phys_bones},       {"physBonesKnown", f.phys_bones_known}};
    }
    a.push_back(std::move(o));
  }
  return a;
}
OJ revisions_oj(const std::vector<orch::ProductionRevision>& v) {
  OJ a = OJ::array();
  for (const auto& r : v) {
    const auto& st = r.state;
    OJ sources = OJ::array();
    for (const auto& s : st.sources)
      sources.push_back(OJ{{"sourceId", s.source_id}, {"role", name_of(s.role)}, {"name", s.name}, {"sha256", s.sha256}});
    OJ lighting = OJ::array();
    for (const auto& l : st.lighting) lighting.push_back(OJ{{"material", l.material}, {"min", l.min}, {"max", l.max}});
    OJ fits = OJ::array();
    for (const auto& f : st.fits) fits.push_back(fit_oj(f));
    OJ state{{"textureMemory", nullptr},         {"faceTrackingManual", st.face_tracking_manual},
             {"choices", choices_oj(st.choices)}, {"sources", std::move(sources)},
             {"selection", opt_selection(st.selection)}, {"lighting", std::move(lighting)},
             {"sdkFixes", strings(st.sdk_fixes)}, {"packageVersions", string_map(st.package_versions)},
             {"fits", std::move(fits)},           {"optimizer", st.optimizer}};
    const auto& sm = r.summary;
    OJ summary{{"avatar", opt(sm.avatar)},
               {"outfits", strings(sm.outfits)},
               {"sources", strings(sm.sources)},
               {"lightingMaterials", sm.lighting_materials},
               {"sdkFixes", strings(sm.sdk_fixes)}};
    if (sm.optimizer) summary["optimizer"] = true;
    a.push_back(OJ{{"id", r.id}, {"before", name_of(r.before)}, {"takenAt", r.taken_at}, {"state", std::move(state)},
                   {"summary", std::move(summary)}, {"editedInUnity", r.edited_in_unity}});
  }
  return a;
}
OJ run_oj(const orch::ProductionRun& run) {
  OJ o;
  o["schemaVersion"] = run.schema_version;
  o["createdAt"] = run.created_at;
  o["completedAt"] = opt(run.completed_at);
  o["revision"] = run.revision;
  o["runId"] = run.run_id;
  o["phase"] = run.phase;
  o["taskId"] = run.task_id;
  o["editor"] = OJ{{"path", run.editor.path}, {"version", run.editor.version}};
  o["projectRoot"] = run.project_root.string();
  o["choices"] = choices_oj(run.choices);
  o["sources"] = sources_oj(run.sources);
  o["prefabs"] = prefabs_oj(run.prefabs);
  o["projectFingerprint"] = run.project_fingerprint;
  o["unityFingerprint"] = run.unity_fingerprint;
  OJ steps = OJ::array();
  for (const auto& s : run.steps)
    steps.push_back(OJ{{"key", s.key}, {"name", s.name}, {"state", s.state}, {"detail", s.detail},
                       {"startedAt", opt(s.started_at)}, {"endedAt", opt(s.ended_at)}});
  o["steps"] = std::move(steps);
  o["selection"] = opt_selection(run.selection);
  o["confirmedDigest"] = opt(run.confirmed_digest);
  o["snapshotId"] = opt(run.snapshot_id);
  o["snapshotSelection"] = opt_selection(run.snapshot_selection);
  if (!run.revisions.empty()) o["revisions"] = revisions_oj(run.revisions);
  if (!run.sdk_fixes_applied.empty()) o["sdkFixesApplied"] = strings(run.sdk_fixes_applied);
  o["recipeId"] = opt(run.recipe_id);
  o["packagePins"] = string_map(run.package_pins);
  o["recipeSourceHashes"] = string_map(run.recipe_source_hashes);
  o["result"] = OJ{{"outfits", 8}, {"avatar", "Base"}};
  o["error"] = opt(run.error);
  o["recovery"] = opt(run.recovery);
  return o;
}

// ---- nlohmann: extraction into the same structs ----------------------------------------------------

template <typename E>
E enum_of(const OJ& v) {
  E e{};
  if (!json::enum_from_name(v.get_ref<const std::string&>(), e)) throw std::runtime_error("bad enum");
  return e;
}
std::optional<std::string> opt_of(const OJ& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}
std::vector<std::string> strings_of(const OJ& a) {
  std::vector<std::string> out;
  out.reserve(a.size());
  for (const auto& s : a) out.push_back(s.get<std::string>());
  return out;
}
std::map<std::string, std::string> map_of(const OJ& o) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : o.items()) m.emplace(k, v.get<std::string>());
  return m;
}
orch::FitVec3 vec3_of(const OJ& o) { return {o.at("x").get<double>(), o.at("y").get<double>(), o.at("z").get<double>()}; }
orch::AppliedFit fit_of(const OJ& o) {
  orch::AppliedFit f;
  f.source_id = o.at("sourceId").get<std::string>();
  f.fit_id = opt_of(o, "fitId");
  f.name = opt_of(o, "name");
  for (const auto& x : o.at("objects")) {
    orch::FitObject ob;
    ob.path = x.at("path").get<std::string>();
    ob.local_position = vec3_of(x.at("localPosition"));
    const OJ& q = x.at("localRotation");
    ob.local_rotation = {q.at("x").get<double>(), q.at("y").get<double>(), q.at("z").get<double>(), q.at("w").get<double>()};
    ob.local_scale = vec3_of(x.at("localScale"));
    f.objects.push_back(std::move(ob));
  }
  return f;
}
std::vector<orch::SourceChoice> choices_of(const OJ& a) {
  std::vector<orch::SourceChoice> out;
  for (const auto& c : a) out.push_back({c.at("sourceId").get<std::string>(), enum_of<orch::SourceRole>(c.at("role"))});
  return out;
}
std::optional<orch::AssemblySelection> selection_of(const OJ& v) {
  if (v.is_null()) return std::nullopt;
  orch::AssemblySelection s;
  s.avatar_prefab = v.at("avatarPrefab").get<std::string>();
  for (const auto& x : v.at("outfits")) {
    orch::OutfitSelection o;
    o.source_id = x.at("sourceId").get<std::string>();
    o.prefab_path = x.at("prefabPath").get<std::string>();
    o.mode = enum_of<orch::BindingMode>(x.at("mode"));
    o.bone = x.at("bone").get<std::string>();
    o.toggle_name = x.at("toggleName").get<std::string>();
    o.active = x.at("active").get<bool>();
    if (auto it = x.find("saved"); it != x.end()) o.saved = it->get<bool>();
    if (auto it = x.find("group"); it != x.end()) o.group = it->get<std::string>();
    s.outfits.push_back(std::move(o));
  }
  return s;
}
std::vector<orch::ParameterEntry> params_of(const OJ& a) {
  std::vector<orch::ParameterEntry> out;
  for (const auto& p : a) out.push_back({p.at("name").get<std::string>(), p.at("bits").get<std::uint8_t>(), p.at("unique").get<bool>()});
  return out;
}
orch::PrefabCandidate prefab_of(const OJ& o) {
  orch::PrefabCandidate c;
  c.source_id = o.at("sourceId").get<std::string>();
  c.path = o.at("path").get<std::string>();
  c.name = o.at("name").get<std::string>();
  c.is_avatar = o.at("isAvatar").get<bool>();
  c.has_skinned_mesh = o.at("hasSkinnedMesh").get<bool>();
  c.has_merge_armature = o.at("hasMergeArmature").get<bool>();
  c.has_missing_scripts = o.at("hasMissingScripts").get<bool>();
  c.humanoid_bones = strings_of(o.at("humanoidBones"));
  c.preview = opt_of(o, "preview");
  if (auto it = o.find("parameterBudget"); it != o.end()) {
    orch::ParameterBudget b;
    b.expression_parameters_observed = it->at("expressionParametersObserved").get<bool>();
    b.expression_parameters = params_of(it->at("expressionParameters"));
    for (const auto& m : it->at("maComponents")) b.ma_components.push_back({m.at("path").get<std::string>(), params_of(m.at("parameters"))});
    b.unresolved_prefix_configs = it->at("unresolvedPrefixConfigs").get<std::uint32_t>();
    b.truncated = it->at("truncated").get<bool>();
    c.parameter_budget = std::move(b);
  }
  c.prefab_guid = opt_of(o, "prefabGuid");
  if (auto it = o.find("objectPaths"); it != o.end()) c.object_paths = strings_of(*it);
  if (auto it = o.find("footprint"); it != o.end()) {
    const OJ& f = *it;
    c.footprint = orch::CandidateFootprint{f.at("triangles").get<std::uint64_t>(),   f.at("materialSlots").get<std::uint32_t>(),
                                           f.at("meshes").get<std::uint32_t>(),      f.at("skinnedMeshes").get<std::uint32_t>(),
                                           f.at("textureBytes").get<std::uint64_t>(), f.at("textureComplete").get<bool>(),
                                           f.at("meshBytes").get<std::uint64_t>(),    f.at("meshComplete").get<bool>(),
                                           f.at("physBones").get<std::uint32_t>(),    f.at("physBonesKnown").get<bool>()};
  }
  return c;
}
orch::ProductionRevision revision_of(const OJ& o) {
  orch::ProductionRevision r;
  r.id = o.at("id").get<std::string>();
  r.before = enum_of<orch::RevisionTrigger>(o.at("before"));
  r.taken_at = o.at("takenAt").get<std::string>();
  const OJ& st = o.at("state");
  r.state.face_tracking_manual = st.at("faceTrackingManual").get<bool>();
  r.state.choices = choices_of(st.at("choices"));
  for (const auto& s : st.at("sources"))
    r.state.sources.push_back({s.at("sourceId").get<std::string>(), enum_of<orch::SourceRole>(s.at("role")),
                               s.at("name").get<std::string>(), s.at("sha256").get<std::string>()});
  r.state.selection = selection_of(st.at("selection"));
  for (const auto& l : st.at("lighting"))
    r.state.lighting.push_back({l.at("material").get<std::string>(), l.at("min").get<std::string>(), l.at("max").get<std::string>()});
  r.state.sdk_fixes = strings_of(st.at("sdkFixes"));
  r.state.package_versions = map_of(st.at("packageVersions"));
  for (const auto& f : st.at("fits")) r.state.fits.push_back(fit_of(f));
  r.state.optimizer = st.at("optimizer").get<bool>();
  const OJ& sm = o.at("summary");
  r.summary.avatar = opt_of(sm, "avatar");
  r.summary.outfits = strings_of(sm.at("outfits"));
  r.summary.sources = strings_of(sm.at("sources"));
  r.summary.lighting_materials = sm.at("lightingMaterials").get<std::uint32_t>();
  r.summary.sdk_fixes = strings_of(sm.at("sdkFixes"));
  if (auto it = sm.find("optimizer"); it != sm.end()) r.summary.optimizer = it->get<bool>();
  r.edited_in_unity = o.at("editedInUnity").get<bool>();
  return r;
}
orch::ProductionRun run_of(const OJ& o) {
  orch::ProductionRun run;
  run.schema_version = o.at("schemaVersion").get<std::string>();
  run.created_at = o.at("createdAt").get<std::string>();
  run.completed_at = opt_of(o, "completedAt");
  run.revision = o.at("revision").get<std::uint64_t>();
  run.run_id = o.at("runId").get<std::string>();
  run.phase = o.at("phase").get<std::string>();
  run.task_id = o.at("taskId").get<std::string>();
  run.editor = {o.at("editor").at("path").get<std::string>(), o.at("editor").at("version").get<std::string>()};
  run.project_root = o.at("projectRoot").get<std::string>();
  run.choices = choices_of(o.at("choices"));
  for (const auto& s : o.at("sources"))
    run.sources.push_back({s.at("sourceId").get<std::string>(), enum_of<orch::SourceRole>(s.at("role")),
                           s.at("name").get<std::string>(), s.at("itemName").get<std::string>(),
                           s.at("sha256").get<std::string>(), strings_of(s.at("assetPaths"))});
  for (const auto& p : o.at("prefabs")) run.prefabs.push_back(prefab_of(p));
  run.project_fingerprint = o.at("projectFingerprint").get<std::string>();
  run.unity_fingerprint = o.at("unityFingerprint").get<std::string>();
  for (const auto& s : o.at("steps"))
    run.steps.push_back({s.at("key").get<std::string>(), s.at("name").get<std::string>(), s.at("state").get<std::string>(),
                         s.at("detail").get<std::string>(), opt_of(s, "startedAt"), opt_of(s, "endedAt")});
  run.selection = selection_of(o.at("selection"));
  run.confirmed_digest = opt_of(o, "confirmedDigest");
  run.snapshot_id = opt_of(o, "snapshotId");
  run.snapshot_selection = selection_of(o.at("snapshotSelection"));
  if (auto it = o.find("revisions"); it != o.end())
    for (const auto& r : *it) run.revisions.push_back(revision_of(r));
  if (auto it = o.find("sdkFixesApplied"); it != o.end()) run.sdk_fixes_applied = strings_of(*it);
  run.recipe_id = opt_of(o, "recipeId");
  run.package_pins = map_of(o.at("packagePins"));
  run.recipe_source_hashes = map_of(o.at("recipeSourceHashes"));
  json::Object result;
  for (const auto& [k, v] : o.at("result").items())
    result.insert(k, v.is_string() ? json::Value(v.get<std::string>()) : json::Value(v.get<std::int64_t>()));
  run.result = json::Value(std::move(result));
  run.error = opt_of(o, "error");
  run.recovery = opt_of(o, "recovery");
  return run;
}

// ---- nlohmann: the plan digest -----------------------------------------------------------------

std::string plan_digest_oj(const orch::ProductionRun& run, const orch::AssemblySelection& selection,
                           std::span<const orch::AppliedFit> fits) {
  OJ entries = OJ::array();
  for (const auto& f : fits) {
    const std::string objects = fit_objects(f.objects).dump();
    entries.push_back(OJ{{"sourceId", f.source_id}, {"fitId", opt(f.fit_id)}, {"name", opt(f.name)},
                         {"objectsSha256", orch::hex_lower(orch::sha256_digest_bytes(objects))}});
  }
  OJ d;
  d["runId"] = run.run_id;
  d["revision"] = run.revision;
  d["editor"] = OJ{{"path", run.editor.path}, {"version", run.editor.version}};
  d["projectRoot"] = run.project_root.string();
  d["sources"] = sources_oj(run.sources);
  d["prefabs"] = prefabs_oj(run.prefabs);
  d["projectFingerprint"] = run.project_fingerprint;
  d["unityFingerprint"] = run.unity_fingerprint;
  d["selection"] = selection_oj(selection);
  d["recipeId"] = opt(run.recipe_id);
  d["recipeSourceHashes"] = string_map(run.recipe_source_hashes);
  d["packagePins"] = string_map(run.package_pins);
  d["recipeAdjustments"] = nullptr;
  d["recipeMaterials"] = OJ::array();
  d["materialChoices"] = OJ::object();
  d["recipeMaterialSources"] = OJ::object();
  d["recipeDifferences"] = OJ::array();
  d["fits"] = std::move(entries);
  return orch::hex_lower(orch::sha256_digest_bytes(d.dump()));
}

// ---- arms ----------------------------------------------------------------------------------------

// Times `anchor` for `n` runs and sets the counters beside our arm's own timing.
template <typename F>
void report_ratio(benchmark::State& state, Clock::duration ours, F&& anchor) {
  const auto n = state.iterations();
  const auto start = Clock::now();
  for (benchmark::IterationCount i = 0; i < n; ++i) anchor();
  const auto theirs = Clock::now() - start;
  const double ours_ms = std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(n);
  const double anchor_ms = std::chrono::duration<double, std::milli>(theirs).count() / static_cast<double>(n);
  state.counters["anchor_ms"] = anchor_ms;
  state.counters["ratio"] = ours_ms / anchor_ms;
}

const orch::ProductionRun& seeded_run() {
  static const orch::ProductionRun run = make_run();
  return run;
}

void BM_Write_Ours(benchmark::State& state) {
  const auto& run = seeded_run();
  std::string sink;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!orch::write_production_run_document_into(run, sink)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(sink.data());
  }
  const auto ours = Clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.size()));
  state.counters["bytes"] = static_cast<double>(sink.size());
  report_ratio(state, ours, [&] {
    std::string text = run_oj(run).dump(2);
    benchmark::DoNotOptimize(text.data());
  });
}

void BM_Write_Nlohmann(benchmark::State& state) {
  const auto& run = seeded_run();
  std::string text;
  for (auto _ : state) {
    text = run_oj(run).dump(2);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& seeded_text() {
  static const std::string text = *orch::write_production_run_document(seeded_run());
  return text;
}

void BM_Parse_Ours(benchmark::State& state) {
  const std::string& text = seeded_text();
  // 1 when both readers give back the run that was written.
  const bool round_trip =
      run_of(OJ::parse(text)) == seeded_run() && *orch::parse_production_run_json(text) == seeded_run();
  state.counters["round_trip"] = round_trip ? 1 : 0;
  if (!round_trip) state.SkipWithError("a reader did not give back the run that was written");
  const auto start = Clock::now();
  for (auto _ : state) {
    auto run = orch::parse_production_run_json(text);
    if (!run) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(run);
  }
  const auto ours = Clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_ratio(state, ours, [&] {
    auto run = run_of(OJ::parse(text));
    benchmark::DoNotOptimize(run);
  });
}

void BM_Parse_Nlohmann(benchmark::State& state) {
  const std::string& text = seeded_text();
  for (auto _ : state) {
    auto run = run_of(OJ::parse(text));
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Parse_NlohmannBare(benchmark::State& state) {
  const std::string& text = seeded_text();
  for (auto _ : state) {
    OJ doc = OJ::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlanDigest_Ours(benchmark::State& state) {
  const auto& run = seeded_run();
  const auto fits = make_fits();
  const auto selection = make_selection();
  // 1 when both give the same digest (number spellings may differ between the two writers).
  state.counters["same_digest"] = *orch::compute_production_plan_digest(run, selection, fits) == plan_digest_oj(run, selection, fits) ? 1 : 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    auto digest = orch::compute_production_plan_digest(run, selection, fits);
    benchmark::DoNotOptimize(digest);
  }
  const auto ours = Clock::now() - start;
  report_ratio(state, ours, [&] {
    auto digest = plan_digest_oj(run, selection, fits);
    benchmark::DoNotOptimize(digest);
  });
}

void BM_PlanDigest_Nlohmann(benchmark::State& state) {
  const auto& run = seeded_run();
  const auto fits = make_fits();
  const auto selection = make_selection();
  for (auto _ : state) {
    auto digest = plan_digest_oj(run, selection, fits);
    benchmark::DoNotOptimize(digest);
  }
}

BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_NlohmannBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanDigest_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanDigest_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
