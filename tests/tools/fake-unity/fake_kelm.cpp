// The fake editor's Kelm production entry point: one batch run of one Kelm operation, checked and
// answered the way the editor package does it, with a scene kept in the work scene file so that a
// later inspection observes what an assembly built and a restored snapshot brings the old scene
// back.
//
// Knobs: `.fake-unity/scenario.json` {"kelm": {"<operation>": {...}}}:
//   "status": "failed" (+ "message")   the operation fails with that diagnostic
//   "editorVersion": "<text>"          the version the editor reports (and checks)
//   "avatarGlobalObjectId": "<id>"     the avatar identity an assembly gives
//   "observedSelection": <value>       reported in place of the scene's selection
//   "editFile": "<relative path>"      a file the run changes besides its own work
//   "logLines": ["..."]                extra editor log lines (": error CS..." and the like)
//   "sdkReview": <value>, "data": {...} replace the review / members of `data`
//   "sdkIssues": [{level, text, canFix}] issues the run leaves in the scene; the review reports
//                                      each until an SDK fix of its text was applied
//   "optimizerMeasured": true          the optimizer run measures ("measured", pc figures)
//   "turntableFrames": <n>             a turntable bake writes and reports n frames (60)
//   "sleepMs", "noResult", "truncated", "exitCode" as for the plain bridge.
// Garment fits, outfit removal and the face-tracking patch: fake_scene_changes.hpp.
#include "fake_kelm.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

#include "core/sha256.hpp"
#include "fake_scene_changes.hpp"
#include "fake_support.hpp"

namespace fake {
namespace {

const std::set<std::string> kOperations = {"kelm_prepare", "kelm_inspect",        "kelm_assemble",
                                           "kelm_sdk_fix",  "kelm_outfit_remove",  "kelm_optimizer",
                                           "kelm_texture_import", "kelm_turntable", "kelm_ft_patch"};
const std::set<std::string> kGuarded = {"kelm_assemble",       "kelm_sdk_fix",       "kelm_ft_patch",
                                        "kelm_texture_import", "kelm_outfit_remove", "kelm_optimizer"};
constexpr const char* kScenePath = "Assets/TELVO/Production.unity";

struct Failure {
  std::string message;
};

bool safe_asset_path(const std::string& path) {
  if (path.rfind("Assets/", 0) != 0) return false;
  if (path.find_first_of(std::string("\\:\0", 3)) != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool safe_bridge_path(const std::string& relative) {
  return relative.rfind(".telvo/bridge/", 0) == 0 && relative.find("..") == std::string::npos &&
         relative.find('\\') == std::string::npos;
}

// The editor's scene fingerprint: over the work scene's bytes, "no-scene" without one.
std::string scene_fingerprint(const fs::path& project) {
  if (!fs::is_regular_file(project / kScenePath)) return "no-scene";
  return "v1:" + telvo::core::sha256_hex(std::string(kScenePath) + "|" + read_all(project / kScenePath));
}

std::string object_id(const std::string& seed) { return scene_object_id(seed); }

std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

Value candidates(const Value& request, const fs::path& project) {
  Array out;
  const Value* sources = member(request, "sources");
  if (sources == nullptr || !sources->is_array()) return Value(std::move(out));
  for (const Value& source : sources->as_array()) {
    const Value* paths = member(source, "assetPaths");
    if (paths == nullptr || !paths->is_array()) continue;
    for (const Value& p : paths->as_array()) {
      if (!p.is_string()) continue;
      const std::string& path = p.as_string();
      if (path.size() < 7 || path.substr(path.size() - 7) != ".prefab" || !fs::exists(project / path)) continue;
      Object c;
      c.set("sourceId", text_of(source, "sourceId"));
      c.set("path", path);
      c.set("name", stem_of(path));
      c.set("prefabGuid", telvo::core::sha256_hex(path).substr(0, 32));
      Array objects;
      objects.emplace_back(std::string());
      objects.emplace_back(std::string("Armature"));
      objects.emplace_back(std::string("Armature/Hips"));
      c.set("objectPaths", Value(std::move(objects)));
      const bool avatar = text_of(source, "role") == "avatar";
      c.set("isAvatar", avatar);
      c.set("hasSkinnedMesh", true);
      c.set("hasMergeArmature", !avatar);
      c.set("hasMissingScripts", false);
      Array bones;
      if (avatar) {
        for (const char* bone : {"Hips", "Spine", "Head"}) bones.emplace_back(std::string(bone));
      }
      c.set("humanoidBones", Value(std::move(bones)));
      out.emplace_back(Value(std::move(c)));
    }
  }
  return Value(std::move(out));
}

Value material_paths(const Value& request, const fs::path& project) {
  std::set<std::string> paths;
  if (const Value* sources = member(request, "sources"); sources != nullptr && sources->is_array()) {
    for (const Value& source : sources->as_array()) {
      const Value* list = member(source, "assetPaths");
      if (list == nullptr || !list->is_array()) continue;
      for (const Value& p : list->as_array()) {
        if (p.is_string() && p.as_string().size() > 4 && p.as_string().ends_with(".mat") &&
            fs::exists(project / p.as_string())) {
          paths.insert(p.as_string());
        }
      }
    }
  }
  Array out;
  for (const auto& p : paths) {
    if (out.size() == 4096) break;
    out.emplace_back(p);
  }
  return Value(std::move(out));
}

// The scene's SDK issues that no applied fix removed; an open error rates the avatar "Poor".
Value sdk_review(const Value& scene) {
  Array issues;
  const Value* fixed = member(scene, "sdkFixesApplied");
  if (const Value* open = member(scene, "sdkIssues"); open != nullptr && open->is_array()) {
    for (const Value& issue : open->as_array()) {
      bool applied = false;
      if (fixed != nullptr && fixed->is_array()) {
        for (const Value& fix : fixed->as_array()) applied = applied || (fix.is_string() && fix.as_string() == text_of(issue, "text"));
      }
      if (!applied) issues.push_back(issue);
    }
  }
  bool error = false;
  for (const Value& issue : issues) error = error || text_of(issue, "level") == "error";
  Object r;
  r.set("state", "checked");
  r.set("platform", "pc");
  r.set("overall", error ? "Poor" : "Good");
  r.set("issues", Value(std::move(issues)));
  r.set("stats", Value(Array()));
  r.set("detail", "");
  return Value(std::move(r));
}

// Unmeasured metrics, or with `triangles` the pc figures of a measurement.
Value optimizer_metrics(std::uint64_t triangles) {
  const bool measured = triangles > 0;
  Object metrics;
  metrics.set("platform", measured ? "pc" : "");
  metrics.set("overall", measured ? "Good" : "");
  metrics.set("stats", Value(Array()));
  for (const char* key : {"triangles", "materialSlots", "meshes", "skinnedMeshes", "textureBytes"}) {
    metrics.set(key, std::string_view(key) == "triangles" ? triangles : static_cast<std::uint64_t>(measured ? 4 : 0));
  }
  metrics.set("textureComplete", measured);
  metrics.set("meshBytes", static_cast<std::uint64_t>(measured ? triangles * 48 : 0));
  metrics.set("meshComplete", measured);
  metrics.set("physBones", static_cast<std::uint64_t>(0));
  metrics.set("physBonesKnown", measured);
  return Value(std::move(metrics));
}

Value optimizer_report(bool enabled, bool measure) {
  Object r;
  r.set("state", measure ? "measured" : "failed");
  r.set("localMeasurementOnly", true);
  r.set("enabled", enabled);
  r.set("measuredAt", measure ? "2026-03-01T10:00:00.000Z" : "");
  // Enabled, the optimizer merges a third of the triangles away.
  r.set("before", optimizer_metrics(measure ? 60000 : 0));
  r.set("after", optimizer_metrics(measure ? (enabled ? 40000 : 60000) : 0));
  r.set("detail", measure ? "" : "The fake editor does not measure.");
  return Value(std::move(r));
}

// The operation's change to the scene.
void apply_operation(const std::string& op, const Value& request, const Value& knobs, Value& scene, Object& data) {
  Object& s = scene.as_object();
  if (op == "kelm_assemble") {
    const Value* selection = member(request, "selection");
    if (selection == nullptr || !selection->is_object()) throw Failure{"The plan has no selection."};
    const Value* target = member(request, "applyTarget");
    std::string id;
    if (target != nullptr && !text_of(*target, "avatarGlobalObjectId").empty()) {
      id = text_of(*target, "avatarGlobalObjectId");
      if (!text_of(*target, "newAvatarKey").empty()) id = object_id("avatar|" + text_of(*target, "newAvatarKey"));
    } else if (const Value* old = member(scene, "avatar"); old != nullptr && old->is_object()) {
      id = text_of(*old, "globalObjectId");
    } else {
      id = object_id("avatar|" + text_of(*selection, "avatarPrefab"));
    }
    if (has_text(knobs, "avatarGlobalObjectId")) id = text_of(knobs, "avatarGlobalObjectId");
    Object avatar;
    avatar.set("globalObjectId", id);
    avatar.set("prefab", text_of(*selection, "avatarPrefab"));
    avatar.set("name", stem_of(text_of(*selection, "avatarPrefab")));
    if (const Value* old = member(scene, "avatar"); old != nullptr && has_text(*old, "blueprintId")) {
      avatar.set("blueprintId", text_of(*old, "blueprintId"));
    }
    s.set("avatar", Value(std::move(avatar)));
    Array outfits;
    if (const Value* list = member(*selection, "outfits"); list != nullptr && list->is_array()) {
      for (Value outfit : list->as_array()) {
        outfit.as_object().remove("fit");
        outfits.push_back(std::move(outfit));
      }
    }
    s.set("outfits", Value(std::move(outfits)));
  } else if (op == "kelm_sdk_fix") {
    Array applied;
    if (const Value* fixes = member(request, "sdkFixes"); fixes != nullptr && fixes->is_array()) {
      for (const Value& fix : fixes->as_array()) {
        if (fix.is_string() && !fix.as_string().empty()) applied.push_back(fix);
      }
    }
    if (applied.empty()) throw Failure{"The SDK fix request is invalid."};
    s.set("sdkFixesApplied", Value(applied));
    data.set("sdkFixesApplied", Value(std::move(applied)));
  } else if (op == "kelm_optimizer") {
    const Value* optimizer = member(request, "optimizer");
    s.set("optimizer", optimizer != nullptr && flag_of(*optimizer, "enabled"));
  }
}

// What the editor observes in the scene (avatar, instances, selection).
void observe(const Value& scene, const Value& knobs, Object& data) {
  const Value* avatar = member(scene, "avatar");
  if (avatar == nullptr || !avatar->is_object()) return;
  data.set("avatarName", text_of(*avatar, "name"));
  data.set("avatarGlobalObjectId", text_of(*avatar, "globalObjectId"));
  Array instances;
  Array used;
  used.emplace_back(std::string());
  Object selection;
  selection.set("avatarPrefab", text_of(*avatar, "prefab"));
  Array outfits;
  if (const Value* list = member(scene, "outfits"); list != nullptr && list->is_array()) {
    for (const Value& outfit : list->as_array()) {
      Object instance;
      instance.set("sourceId", text_of(outfit, "sourceId"));
      instance.set("prefabPath", text_of(outfit, "prefabPath"));
      instance.set("globalObjectId", object_id("outfit|" + text_of(outfit, "prefabPath")));
      instance.set("binding", text_of(outfit, "mode"));
      instance.set("bindingVerified", true);
      instance.set("menuVerified", true);
      instance.set("menuModified", true);
      instance.set("exists", true);
      instance.set("prefabMatches", true);
      instance.set("bone", text_of(outfit, "bone"));
      instance.set("toggleName", text_of(outfit, "toggleName"));
      instance.set("active", flag_of(outfit, "active", true));
      instances.emplace_back(Value(std::move(instance)));
      used.emplace_back(text_of(outfit, "sourceId"));
      outfits.push_back(outfit);
    }
  }
  selection.set("outfits", Value(std::move(outfits)));
  Value observed = Value(std::move(selection));
  if (const Value* scripted = member(knobs, "observedSelection")) observed = *scripted;
  data.set("instances", Value(std::move(instances)));
  data.set("sdkDescriptorRecognized", true);
  data.set("observedSelection", observed);
  Object entry;
  entry.set("globalObjectId", text_of(*avatar, "globalObjectId"));
  entry.set("name", text_of(*avatar, "name"));
  entry.set("activeTarget", true);
  entry.set("observedSelection", std::move(observed));
  Array avatars;
  avatars.emplace_back(Value(std::move(entry)));
  data.set("avatars", Value(std::move(avatars)));
  used.erase(used.begin());
  data.set("usedSourceIds", Value(std::move(used)));
}

Object default_data() {
  Object d;
  for (const char* key : {"editorVersion", "projectFingerprint", "avatarName", "avatarGlobalObjectId"}) d.set(key, "");
  d.set("prefabs", Value(Array()));
  d.set("materialPaths", Value(Array()));
  d.set("instances", Value(Array()));
  d.set("sdkDescriptorRecognized", false);
  d.set("officialSdkChecks", "not_run");
  d.set("visualReview", "pending");
  d.set("missingReferences", static_cast<std::uint64_t>(0));
  d.set("hasMissingScripts", false);
  Object empty_selection;
  empty_selection.set("avatarPrefab", "");
  empty_selection.set("outfits", Value(Array()));
  d.set("observedSelection", Value(std::move(empty_selection)));
  d.set("usedSourceIds", Value(Array()));
  d.set("avatars", Value(Array()));
  d.set("missingShaderMaterials", Value(Array()));
  d.set("sdkSignedIn", "unknown");
  d.set("previews", Value(Array()));
  d.set("materialUse", Value(Array()));
  d.set("sdkFixesApplied", Value(Array()));
  d.set("fitChanges", Value(Array()));
  d.set("fitSkipped", Value(Array()));
  d.set("textureMemory", Value(Array()));
  d.set("outfitRemoval", Value(Array()));
  d.set("outfitRemovalApplied", Value(Array()));
  d.set("optimizerWarnings", Value(Array()));
  return d;
}

void render_previews(const std::string& op, const std::string& command_id, const fs::path& project,
                     const Value& scene, Object& data, Array& diagnostics) {
  if (!is_identifier(command_id, 160)) {
    Object d;
    d.set("code", "kelm.preview.failed");
    d.set("severity", "warning");
    d.set("message", "Previews need a plain command identity.");
    diagnostics.emplace_back(Value(std::move(d)));
    return;
  }
  const std::string folder = ".telvo/previews/" + command_id;
  fs::create_directories(project / folder);
  Array previews;
  if (const Value* avatar = member(scene, "avatar"); avatar != nullptr && avatar->is_object()) {
    for (const char* view : {"front", "side", "back"}) {
      const std::string path = folder + "/" + view + ".png";
      write_atomic(project / path, tiny_png());
      Object p;
      p.set("view", view);
      p.set("path", path);
      previews.emplace_back(Value(std::move(p)));
    }
  }
  data.set("previews", Value(std::move(previews)));
  if (op != "kelm_inspect") return;
  Value* prefabs = data.find("prefabs");
  std::size_t n = 0;
  for (Value& candidate : prefabs->as_array()) {
    if (n == 128) break;
    char name[32];
    std::snprintf(name, sizeof name, "/candidate-%03zu.png", n++);
    write_atomic(project / (folder + name), tiny_png());
    candidate.as_object().set("preview", folder + name);
  }
}

// A turntable bake: tiny PNG frames in .telvo/turntables/<commandId>, and the facts naming them.
Value bake_turntable_frames(const std::string& command_id, const Value& knobs, const fs::path& project) {
  std::uint64_t count = 60;
  if (const Value* n = member(knobs, "turntableFrames"); n != nullptr && n->is_unsigned()) count = n->as_unsigned();
  const std::string folder = ".telvo/turntables/" + command_id;
  for (std::uint64_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%02u.png", static_cast<unsigned>(i));
    write_atomic(project / (folder + name), tiny_png());
  }
  Object turntable;
  turntable.set("folder", folder);
  turntable.set("frames", count);
  turntable.set("size", static_cast<std::uint64_t>(512));
  return Value(std::move(turntable));
}

// Process of the entry point; throws Failure with the editor package's messages.
void process(const Value& command, const Value& knobs, const fs::path& project, bool batchmode, Object& data,
             Array& changed, Array& diagnostics, const std::function<void(const std::string&)>& stage) {
  stage("bridge");
  const Value* version = member(command, "schemaVersion");
  const std::string op = text_of(command, "operation");
  const std::string run_id = text_of(command, "projectId");
  if (version == nullptr || !version->is_unsigned() || version->as_unsigned() != 5 ||
      text_of(command, "commandId").empty() || run_id.empty()) {
    throw Failure{"KELM requires Bridge v5 and bound command/project identities."};
  }
  const std::string editor_version = has_text(knobs, "editorVersion") ? text_of(knobs, "editorVersion") : "2022.3.22f1";
  if (editor_version != "2022.3.22f1" && editor_version != "2022.3.22f1c1") {
    throw Failure{"Unsupported actual Editor version: " + editor_version};
  }
  if (kOperations.count(op) == 0) throw Failure{"Unknown KELM operation."};
  if (op == "kelm_ft_patch" && batchmode) {
    throw Failure{"Creator patch menus require a dedicated interactive Editor session."};
  }
  if (flag_of(command, "dryRun") != (op == "kelm_inspect")) throw Failure{"Invalid operation write mode."};
  const Value* payload = member(command, "payload");
  const std::string plan_ref = payload != nullptr ? text_of(*payload, "planRef") : std::string();
  if (!safe_bridge_path(plan_ref)) throw Failure{"Production request hash changed."};
  const std::string plan_bytes = read_all(project / plan_ref);
  if (payload == nullptr || telvo::core::sha256_hex(plan_bytes) != text_of(*payload, "planHash")) {
    throw Failure{"Production request hash changed."};
  }
  auto parsed = telvo::json::parse_json_value_from_slice(plan_bytes);
  if (!parsed) throw Failure{"Production request binding is invalid."};
  const Value& request = *parsed;
  const Value* sources = member(request, "sources");
  if (text_of(request, "schemaVersion") != "0.1" || text_of(request, "runId") != run_id || sources == nullptr ||
      !sources->is_array() || sources->as_array().size() > 64) {
    throw Failure{"Production request binding is invalid."};
  }
  if (run_marker(project) != std::optional<std::string>(run_id)) throw Failure{"This is not the bound KELM work project."};
  for (const Value& source : sources->as_array()) {
    const Value* paths = member(source, "assetPaths");
    if (paths == nullptr || !paths->is_array()) throw Failure{"A source contains an unsafe asset path."};
    for (const Value& p : paths->as_array()) {
      if (!p.is_string() || !safe_asset_path(p.as_string())) throw Failure{"A source contains an unsafe asset path."};
    }
  }
  Value scene;
  if (op == "kelm_prepare") {
    if (fs::exists(project / kScenePath)) throw Failure{"Work scene already exists. Use reinspection."};
    Object empty;
    empty.set("fakeScene", static_cast<std::uint64_t>(1));
    empty.set("runId", run_id);
    scene = Value(std::move(empty));
    write_atomic(project / kScenePath, telvo::json::to_pretty_string(scene));
    changed.emplace_back(std::string(kScenePath));
  } else {
    auto loaded = read_json(project / kScenePath);
    if (!loaded || !loaded->is_object()) throw Failure{"Preparation has no saved work scene."};
    scene = std::move(*loaded);
  }
  if (kGuarded.count(op) != 0) {
    const std::string expected = text_of(command, "expectedProjectFingerprint");
    if (expected.empty() || expected != scene_fingerprint(project)) {
      throw Failure{"The scene changed. Reinspect and review the plan."};
    }
  }
  data.set("sdkSignedIn", "unknown");
  data.set("editorVersion", editor_version);
  data.set("prefabs", candidates(request, project));
  data.set("materialPaths", material_paths(request, project));

  const std::string before = telvo::json::to_compact_string(scene);
  const Value scene_before = scene;
  apply_operation(op, request, knobs, scene, data);
  if (const Value* issues = member(knobs, "sdkIssues"); issues != nullptr && issues->is_array()) {
    scene.as_object().set("sdkIssues", *issues);
  }
  if (std::string failed = carry_out_scene_change(op, command, request, knobs, project, scene_before, scene, data);
      !failed.empty()) {
    throw Failure{failed};
  }
  if (telvo::json::to_compact_string(scene) != before) {
    write_atomic(project / kScenePath, telvo::json::to_pretty_string(scene));
    changed.emplace_back(std::string(kScenePath));
  }
  observe(scene, knobs, data);
  observe_scene_changes(request, project, scene, data);
  if ((op == "kelm_assemble" || op == "kelm_outfit_remove") && !member(scene, "avatar")) {
    throw Failure{"The saved scene does not retain the verified Avatar relationships."};
  }
  if (op != "kelm_prepare" && op != "kelm_ft_patch" && op != "kelm_turntable") data.set("sdkReview", sdk_review(scene));
  if (op == "kelm_optimizer") {
    data.set("optimizerReport", optimizer_report(flag_of(scene, "optimizer"), flag_of(knobs, "optimizerMeasured")));
  }
  if (const Value* edit = member(knobs, "editFile"); edit != nullptr && edit->is_string()) {
    write_atomic(project / edit->as_string(), "edited during " + op + "\n");
  }
  data.set("projectFingerprint", scene_fingerprint(project));
  if (op != "kelm_prepare" && op != "kelm_ft_patch" && op != "kelm_texture_import") {
    stage("previews");
    render_previews(op, text_of(command, "commandId"), project, scene, data, diagnostics);
  }
  if (op == "kelm_turntable") {
    stage("turntable");
    data.set("turntable", bake_turntable_frames(text_of(command, "commandId"), knobs, project));
  }
}

}  // namespace

KelmRun run_kelm_entry_point(const Value& command, const fs::path& project, bool batchmode, Log& log) {
  const std::string op = text_of(command, "operation");
  Value knobs = knobs_of(project, "kelm", op);
  if (const Value* lines = member(knobs, "logLines"); lines != nullptr && lines->is_array()) {
    for (const Value& line : lines->as_array()) {
      if (line.is_string()) log.line(line.as_string());
    }
  }

  KelmRun run;
  run.knobs = knobs;
  Object data = default_data();
  Array changed;
  Array diagnostics;
  std::string status = "failed";
  try {
    process(command, knobs, project, batchmode, data, changed, diagnostics,
            [&log](const std::string& stage) { log.line("[TELVO] stage=" + stage); });
    status = "succeeded";
    if (text_of(knobs, "status") == "failed") {
      throw Failure{has_text(knobs, "message") ? text_of(knobs, "message") : std::string("Scripted failure.")};
    }
  } catch (const Failure& failure) {
    status = "failed";
    Object d;
    d.set("code", "kelm.production.failed");
    d.set("severity", "error");
    d.set("message", "InvalidOperationException: " + failure.message);
    diagnostics.emplace_back(Value(std::move(d)));
  }
  if (const Value* review = member(knobs, "sdkReview")) data.set("sdkReview", *review);
  if (const Value* extra = member(knobs, "data"); extra != nullptr && extra->is_object()) {
    for (const auto& m : extra->as_object()) data.set(m.key, m.value);
  }
  log.line("[TELVO] stage=finishing");
  Object result;
  result.set("schemaVersion", static_cast<std::uint64_t>(5));
  result.set("commandId", text_of(command, "commandId"));
  result.set("operation", op);
  result.set("status", status);
  result.set("changedPaths", Value(std::move(changed)));
  result.set("diagnostics", Value(std::move(diagnostics)));
  result.set("data", Value(std::move(data)));
  run.status = status;
  run.result = Value(std::move(result));
  return run;
}

}  // namespace fake
