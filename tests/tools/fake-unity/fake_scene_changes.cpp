#include "fake_scene_changes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "core/json_value_eq.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"

namespace fake {
namespace {

constexpr const char* kWorkScene = "Assets/TELVO/Production.unity";
constexpr const char* kPatchMarker = "ProjectSettings/TELVO.FaceTracking.json";

fs::path baseline_file(const fs::path& project) { return project / ".telvo" / "kelm-fit-baseline.json"; }
fs::path changes_file(const fs::path& project) { return project / ".telvo" / "bridge" / "kelm-fit-changes.json"; }

std::string utc_now_text() {
  return telvo::core::format_timestamp_ms(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string prefab_stem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

Value vec(double x, double y, double z) {
  Object v;
  v.set("x", x);
  v.set("y", y);
  v.set("z", z);
  return Value(std::move(v));
}

Value quat(double x, double y, double z, double w) {
  Object q;
  q.set("x", x);
  q.set("y", y);
  q.set("z", z);
  q.set("w", w);
  return Value(std::move(q));
}

constexpr const char* kComponents[] = {"localPosition", "localRotation", "localScale"};

// A garment instance as the prefab builds it: its root and armature at rest.
Array garment_at_rest() {
  Array objects;
  for (const char* path : {"", "Armature", "Armature/Hips"}) {
    Object o;
    o.set("path", path);
    o.set("localPosition", vec(0.0, 0.0, 0.0));
    o.set("localRotation", quat(0.0, 0.0, 0.0, 1.0));
    o.set("localScale", vec(1.0, 1.0, 1.0));
    objects.emplace_back(Value(std::move(o)));
  }
  return objects;
}

Value* object_at(Array& objects, const std::string& path) {
  for (Value& o : objects) {
    if (text_of(o, "path") == path) return &o;
  }
  return nullptr;
}

// Sets the saved object's present components on the garment; false when its path does not resolve.
bool apply_components(Array& objects, const Value& saved) {
  Value* target = object_at(objects, text_of(saved, "path"));
  if (target == nullptr) return false;
  for (const char* key : kComponents) {
    if (const Value* value = member(saved, key); value != nullptr && value->is_object()) target->as_object().set(key, *value);
  }
  return true;
}

double coordinate(const Value& v, const char* axis) {
  const Value* m = member(v, axis);
  return m != nullptr && m->is_number() ? m->number_as_f64() : 0.0;
}

bool moved(const Value& baseline, const Value& current) {
  for (const char* key : kComponents) {
    const Value* was = member(baseline, key);
    const Value* is = member(current, key);
    if (was == nullptr || !was->is_object()) continue;
    if (is == nullptr || !is->is_object()) return true;
    double sum = 0;
    for (const char* axis : {"x", "y", "z", "w"}) {
      const double d = coordinate(*was, axis) - coordinate(*is, axis);
      sum += d * d;
    }
    if (std::sqrt(sum) > 0.0001) return true;
  }
  return false;
}

std::optional<Value> read_baseline(const fs::path& project, const std::string& run_id) {
  auto baseline = read_json(baseline_file(project));
  if (!baseline || text_of(*baseline, "runId") != run_id || member(*baseline, "garments") == nullptr ||
      !member(*baseline, "garments")->is_array()) {
    return std::nullopt;
  }
  return baseline;
}

// What moved or went missing in each garment still in the scene since the baseline.
Array detect_fit_changes(const fs::path& project, const std::string& run_id, const Value& scene) {
  Array changes;
  auto baseline = read_baseline(project, run_id);
  const Value* garments = member(scene, "garments");
  if (!baseline || garments == nullptr) return changes;
  for (const Value& garment : member(*baseline, "garments")->as_array()) {
    const Value* current = member(*garments, text_of(garment, "sourceId"));
    const Value* objects = member(garment, "objects");
    if (current == nullptr || !current->is_array() || objects == nullptr || !objects->is_array()) continue;
    Array now = current->as_array();
    Array moved_objects;
    Array missing;
    for (const Value& was : objects->as_array()) {
      const Value* is = object_at(now, text_of(was, "path"));
      if (is == nullptr) {
        missing.emplace_back(text_of(was, "path"));
      } else if (moved(was, *is)) {
        moved_objects.push_back(*is);
      }
    }
    if (moved_objects.empty() && missing.empty()) continue;
    Object entry;
    entry.set("sourceId", text_of(garment, "sourceId"));
    entry.set("moved", Value(std::move(moved_objects)));
    entry.set("missing", Value(std::move(missing)));
    changes.emplace_back(Value(std::move(entry)));
  }
  return changes;
}

void write_change_report(const fs::path& project, const std::string& run_id, Array changes) {
  Object report;
  report.set("schemaVersion", "0.1");
  report.set("runId", run_id);
  report.set("writtenAt", utc_now_text());
  report.set("fitChanges", Value(std::move(changes)));
  editor_write(changes_file(project), Value(std::move(report)));
}

void fit_garments(const Value& request, const Value& scene_before, Value& scene, const fs::path& project,
                  Object& data) {
  const Value* selection = member(request, "selection");
  const Value* outfits = selection != nullptr ? member(*selection, "outfits") : nullptr;
  if (outfits == nullptr || !outfits->is_array()) return;
  const Value* target = member(request, "applyTarget");
  const bool scoped = target != nullptr && target->is_object();
  std::set<std::string> written;
  if (const Value* ids = scoped ? member(*target, "writeSourceIds") : nullptr; ids != nullptr && ids->is_array()) {
    for (const Value& id : ids->as_array()) {
      if (id.is_string()) written.insert(id.as_string());
    }
  }
  const Value* kept = member(scene_before, "garments");
  Object garments;
  Array recorded;
  Array skipped_entries;
  for (const Value& outfit : outfits->as_array()) {
    const std::string source = text_of(outfit, "sourceId");
    if (scoped && written.count(source) == 0) {
      if (const Value* old = kept != nullptr ? member(*kept, source) : nullptr) garments.set(source, *old);
      continue;
    }
    Array objects = garment_at_rest();
    Array skipped;
    const Value* fit = member(outfit, "fit");
    if (const Value* saved = fit != nullptr ? member(*fit, "objects") : nullptr; saved != nullptr && saved->is_array()) {
      for (const Value& object : saved->as_array()) {
        if (!apply_components(objects, object)) skipped.emplace_back(text_of(object, "path"));
      }
    }
    if (!skipped.empty()) {
      Object entry;
      entry.set("sourceId", source);
      entry.set("paths", Value(std::move(skipped)));
      skipped_entries.emplace_back(Value(std::move(entry)));
    }
    Object garment;
    garment.set("sourceId", source);
    garment.set("ownerKey", "outfit-" + telvo::core::sha256_hex(source).substr(0, 12));
    garment.set("objects", Value(objects));
    recorded.emplace_back(Value(std::move(garment)));
    garments.set(source, Value(std::move(objects)));
  }
  scene.as_object().set("garments", Value(std::move(garments)));

  const std::string run_id = text_of(request, "runId");
  Array baseline_garments;
  if (auto existing = scoped ? read_baseline(project, run_id) : std::nullopt) {
    for (const Value& garment : member(*existing, "garments")->as_array()) {
      const std::string source = text_of(garment, "sourceId");
      if (!scoped || written.count(source) == 0) baseline_garments.push_back(garment);
    }
  }
  for (Value& garment : recorded) baseline_garments.push_back(std::move(garment));
  Object baseline;
  baseline.set("schemaVersion", "0.1");
  baseline.set("runId", run_id);
  baseline.set("garments", Value(std::move(baseline_garments)));
  editor_write(baseline_file(project), Value(std::move(baseline)));
  remove_file(changes_file(project));
  data.set("fitSkipped", Value(std::move(skipped_entries)));
}

// ---- Outfit removal ---------------------------------------------------------------------

Value removal_member(const std::string& id, const std::string& path, const char* type_name) {
  Object m;
  m.set("globalObjectId", id);
  m.set("path", path);
  m.set("typeName", type_name);
  m.set("manual", false);
  return Value(std::move(m));
}

// Everything deleting the outfit's instance and its switch would destroy, ordered by identity.
Value removal_inventory(const Value& outfit, const std::string& avatar_id) {
  const std::string source = text_of(outfit, "sourceId");
  const std::string prefab = text_of(outfit, "prefabPath");
  const std::string root_id = scene_object_id("outfit|" + prefab);
  const std::string stem = prefab_stem(prefab);
  Array roots;
  Object outfit_root;
  outfit_root.set("kind", "outfit");
  outfit_root.set("globalObjectId", root_id);
  roots.emplace_back(Value(std::move(outfit_root)));
  std::vector<Value> members;
  members.push_back(removal_member(root_id, stem, "UnityEngine.GameObject"));
  members.push_back(removal_member(scene_object_id("transform|" + prefab), stem, "UnityEngine.Transform"));
  for (const char* child : {"Armature", "Armature/Hips"}) {
    const std::string path = stem + "/" + child;
    members.push_back(removal_member(scene_object_id("object|" + prefab + "|" + child), path, "UnityEngine.GameObject"));
    members.push_back(removal_member(scene_object_id("transform|" + prefab + "|" + child), path, "UnityEngine.Transform"));
  }
  if (!text_of(outfit, "toggleName").empty()) {
    const std::string menu_id = scene_object_id("menu|" + source);
    Object menu_root;
    menu_root.set("kind", "menu");
    menu_root.set("globalObjectId", menu_id);
    roots.emplace_back(Value(std::move(menu_root)));
    const std::string path = "TELVO Menu/" + text_of(outfit, "toggleName");
    members.push_back(removal_member(menu_id, path, "UnityEngine.GameObject"));
    members.push_back(removal_member(scene_object_id("menu-item|" + source), path,
                                     "nadena.dev.modular_avatar.core.ModularAvatarMenuItem"));
  }
  std::sort(members.begin(), members.end(), [](const Value& a, const Value& b) {
    return text_of(a, "globalObjectId") < text_of(b, "globalObjectId");
  });
  Object inventory;
  inventory.set("sourceId", source);
  inventory.set("avatarGlobalObjectId", avatar_id);
  inventory.set("roots", Value(std::move(roots)));
  inventory.set("objects", Value(Array(members.begin(), members.end())));
  inventory.set("blockedReason", "");
  return Value(std::move(inventory));
}

Array removal_inventories(const Value& scene) {
  Array inventories;
  const Value* avatar = member(scene, "avatar");
  const Value* outfits = member(scene, "outfits");
  if (avatar == nullptr || !avatar->is_object() || outfits == nullptr || !outfits->is_array()) return inventories;
  for (const Value& outfit : outfits->as_array()) {
    inventories.push_back(removal_inventory(outfit, text_of(*avatar, "globalObjectId")));
  }
  return inventories;
}

// Drops the removed garment from the baseline and from a pending change report.
void prune_removed_fit(const fs::path& project, const std::string& run_id, const std::string& source) {
  const auto without_source = [&](const Value& list) {
    Array kept;
    for (const Value& entry : list.as_array()) {
      if (text_of(entry, "sourceId") != source) kept.push_back(entry);
    }
    return Value(std::move(kept));
  };
  if (auto baseline = read_baseline(project, run_id)) {
    baseline->as_object().set("garments", without_source(*member(*baseline, "garments")));
    editor_write(baseline_file(project), *baseline);
  }
  if (auto report = read_json(changes_file(project)); report && member(*report, "fitChanges") != nullptr &&
                                                       member(*report, "fitChanges")->is_array()) {
    report->as_object().set("fitChanges", without_source(*member(*report, "fitChanges")));
    editor_write(changes_file(project), *report);
  }
}

std::string remove_outfit(const Value& request, const fs::path& project, Value& scene, Object& data) {
  const Value* reviewed = member(request, "outfitRemoval");
  if (reviewed == nullptr || text_of(*reviewed, "sourceId").empty() ||
      text_of(*reviewed, "avatarGlobalObjectId").empty() || !text_of(*reviewed, "blockedReason").empty()) {
    return "No reviewed removal inventory.";
  }
  if (exists_entry(project / kPatchMarker)) {
    return "Opaque face-tracking patches cannot be replayed after outfit removal. Use the retained restore point or a "
           "separate line.";
  }
  const std::string source = text_of(*reviewed, "sourceId");
  Array inventories = removal_inventories(scene);
  if (inventories.size() < 2) return "Removal requires a verified Avatar with at least one other outfit remaining.";
  const auto fresh = std::find_if(inventories.begin(), inventories.end(),
                                  [&](const Value& inventory) { return text_of(inventory, "sourceId") == source; });
  if (fresh == inventories.end() || !telvo::json::json_value_eq(*fresh, *reviewed)) {
    return "The owned removal inventory changed. Reinspect and review it again.";
  }
  Array kept;
  for (const Value& outfit : member(scene, "outfits")->as_array()) {
    if (text_of(outfit, "sourceId") != source) kept.push_back(outfit);
  }
  scene.as_object().set("outfits", Value(std::move(kept)));
  if (Value* garments = scene.as_object().find("garments"); garments != nullptr && garments->is_object()) {
    garments->as_object().remove(source);
  }
  prune_removed_fit(project, text_of(request, "runId"), source);
  Array deleted;
  for (const Value& object : member(*fresh, "objects")->as_array()) deleted.emplace_back(text_of(object, "globalObjectId"));
  Object applied;
  applied.set("sourceId", source);
  applied.set("avatarGlobalObjectId", text_of(*fresh, "avatarGlobalObjectId"));
  applied.set("deletedObjectIds", Value(std::move(deleted)));
  Array entries;
  entries.emplace_back(Value(std::move(applied)));
  data.set("outfitRemovalApplied", Value(std::move(entries)));
  return {};
}

// ---- Face tracking ----------------------------------------------------------------------

bool offerable_menu_path(const std::string& path) {
  static const std::set<std::string> reserved = {"File",    "Edit",      "Help",       "Assets",    "Window",
                                                 "CONTEXT", "Component", "GameObject", "VRChat SDK"};
  if (path.empty() || path.size() > 400 || path.find('/') == std::string::npos ||
      path.find_first_of("%#&") != std::string::npos || path.find(" _") != std::string::npos) {
    return false;
  }
  if (reserved.count(path.substr(0, path.find('/'))) != 0) return false;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    if (slash == start) return false;
  }
  return start < path.size();
}

bool is_script(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ending = path.substr(path.size() - 3);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".cs" && path.rfind("Assets/", 0) == 0 && path.find("..") == std::string::npos;
}

// The creator menus the sources' scripts declare (read as text, never compiled or run), each menu
// path offered by exactly one script, ordered by id.
Array creator_menus(const Value& request, const fs::path& project) {
  std::map<std::string, std::vector<Value>> by_path;
  const Value* sources = member(request, "sources");
  if (sources == nullptr || !sources->is_array()) return Array();
  for (const Value& source : sources->as_array()) {
    const std::string source_id = text_of(source, "sourceId");
    const Value* paths = member(source, "assetPaths");
    if (source_id.empty() || source_id.size() > 100 || paths == nullptr || !paths->is_array()) continue;
    std::set<std::string> scripts;
    for (const Value& p : paths->as_array()) {
      if (p.is_string() && is_script(p.as_string())) scripts.insert(p.as_string());
    }
    for (const std::string& script : scripts) {
      const std::string text = read_all(project / script);
      constexpr std::string_view kOpen = "[MenuItem(\"";
      for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
        const std::size_t begin = at + kOpen.size();
        const std::size_t end = text.find('"', begin);
        if (end == std::string::npos) break;
        const std::string menu_path = text.substr(begin, end - begin);
        if (!offerable_menu_path(menu_path)) continue;
        Object menu;
        menu.set("id", telvo::core::sha256_hex(source_id + "\n" + script + "\n" + menu_path));
        menu.set("sourceId", source_id);
        menu.set("scriptPath", script);
        menu.set("menuPath", menu_path);
        by_path[menu_path].emplace_back(Value(std::move(menu)));
      }
    }
  }
  std::vector<Value> unique;
  for (auto& entry : by_path) {
    if (entry.second.size() == 1) unique.push_back(std::move(entry.second.front()));
  }
  std::sort(unique.begin(), unique.end(), [](const Value& a, const Value& b) { return text_of(a, "id") < text_of(b, "id"); });
  return Array(unique.begin(), unique.end());
}

Value face_tracking_facts(const Value& request, const fs::path& project, const Value& scene) {
  const Value* avatar = member(scene, "avatar");
  const bool has_avatar = avatar != nullptr && avatar->is_object();
  Object facts;
  facts.set("schemaVersion", "0.1");
  facts.set("evidence", "unity_source");
  facts.set("observedAt", utc_now_text());
  facts.set("state", has_avatar ? "observed" : "no_avatar");
  facts.set("runtime", "unknown");
  facts.set("builtParameterBudget", "unknown");
  facts.set("truncated", false);
  facts.set("manualReplayRequired", exists_entry(project / kPatchMarker));
  facts.set("expressionParametersObserved", false);
  facts.set("sourceSyncedParameterBits", static_cast<std::uint64_t>(0));
  facts.set("meshes", Value(Array()));
  facts.set("parameters", Value(Array()));
  const Value* components = has_avatar ? member(*avatar, "components") : nullptr;
  facts.set("components", components != nullptr && components->is_array() ? *components : Value(Array()));
  facts.set("patchMenus", Value(creator_menus(request, project)));
  return Value(std::move(facts));
}

std::string patch_face_tracking(const Value& command, const Value& request, const Value& knobs,
                                const fs::path& project, Value& scene) {
  const Value* patch = member(request, "faceTrackingPatch");
  Value* avatar = scene.as_object().find("avatar");
  if (patch == nullptr || !flag_of(*patch, "confirmTrustedCode") || avatar == nullptr || !avatar->is_object() ||
      text_of(*patch, "avatarGlobalObjectId").empty() ||
      text_of(*patch, "avatarGlobalObjectId") != text_of(*avatar, "globalObjectId")) {
    return "The confirmed active Avatar and its assembled relationships are required.";
  }
  Value chosen;
  for (const Value& menu : creator_menus(request, project)) {
    if (text_of(menu, "id") == text_of(*patch, "menuId")) chosen = menu;
  }
  if (chosen.is_null()) return "Reinspect and select a unique imported creator menu.";
  // What the creator's menu does to the avatar.
  Array components;
  components.emplace_back(std::string("CreatorFaceTracking.Setup"));
  avatar->as_object().set("components", Value(std::move(components)));
  avatar->as_object().set("faceTrackingMenu", text_of(chosen, "menuPath"));
  if (!flag_of(knobs, "skipMarker")) {
    Object marker;
    marker.set("runId", text_of(request, "runId"));
    marker.set("commandId", text_of(command, "commandId"));
    marker.set("menuId", text_of(chosen, "id"));
    marker.set("sourceId", text_of(chosen, "sourceId"));
    marker.set("scriptPath", text_of(chosen, "scriptPath"));
    marker.set("menuPath", text_of(chosen, "menuPath"));
    marker.set("appliedAt", utc_now_text());
    editor_write(project / kPatchMarker, Value(std::move(marker)));
  }
  return {};
}

}  // namespace

std::string scene_object_id(const std::string& seed) {
  std::string hex = telvo::core::sha256_hex(seed);
  return "GlobalObjectId_V1-2-" + hex.substr(0, 32) + "-" + std::to_string(std::stoul(hex.substr(32, 7), nullptr, 16)) +
         "-0";
}

std::string carry_out_scene_change(const std::string& op, const Value& command, const Value& request,
                                   const Value& knobs, const fs::path& project, const Value& scene_before,
                                   Value& scene, Object& data) {
  if (op == "kelm_assemble") {
    fit_garments(request, scene_before, scene, project, data);
  } else if (op == "kelm_outfit_remove") {
    return remove_outfit(request, project, scene, data);
  } else if (op == "kelm_ft_patch") {
    return patch_face_tracking(command, request, knobs, project, scene);
  }
  return {};
}

void observe_scene_changes(const Value& request, const fs::path& project, const Value& scene, Object& data) {
  data.set("fitChanges", Value(detect_fit_changes(project, text_of(request, "runId"), scene)));
  data.set("outfitRemoval", Value(removal_inventories(scene)));
  data.set("faceTracking", face_tracking_facts(request, project, scene));
}

void save_user_fit_edits(const fs::path& project, const Value& close_knobs) {
  const std::optional<std::string> run_id = run_marker(project);
  auto scene = read_json(project / kWorkScene);
  if (!run_id || !scene || !scene->is_object() || !read_baseline(project, *run_id)) return;
  if (const Value* edits = member(close_knobs, "fitEdits"); edits != nullptr && edits->is_array()) {
    Value* garments = scene->as_object().find("garments");
    for (const Value& edit : edits->as_array()) {
      Value* garment = garments != nullptr ? garments->as_object().find(text_of(edit, "sourceId")) : nullptr;
      if (garment != nullptr && garment->is_array()) apply_components(garment->as_array(), edit);
    }
    write_atomic(project / kWorkScene, telvo::json::to_pretty_string(*scene));
  }
  write_change_report(project, *run_id, detect_fit_changes(project, *run_id, *scene));
}

}  // namespace fake
