#include "kelm/unity_adapter/package_import.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "kelm/known_packages/legacy_entries.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/asset_parent_folders.hpp"
#include "kelm/unity_adapter/kelm_vpm.hpp"
#include "kelm/unity_adapter/package_files.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "kelm/unity_adapter/receipt_previews.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "unity_bridge/package_staging.hpp"
#include "unity_bridge/plan_jobs.hpp"

namespace telvo::kelm {
namespace {

namespace o = orchestrator;
namespace fs = std::filesystem;
using Void = Result<void, core::AppErrorV1>;

constexpr std::uint64_t kMetaLimit = 16u << 20;       // an asset's Unity metadata
constexpr std::uint64_t kPathnameLimit = 64u << 10;   // a staged "pathname"
constexpr std::uint64_t kMaterialLimit = 64u << 20;   // a material read for its shader

core::AppErrorV1 error(o::KelmCode code, std::string message) {
  return o::build_kelm_production_error(code, std::move(message));
}

bool is_guid(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), core::is_hex_digit);
}

bool is_plain_file(const fs::path& path) {
  auto status = core::link_status(path);
  return status && status->type == core::EntryType::File;
}

// The values of the lines that begin with "guid:" (a "\r" before the line end dropped), trimmed.
std::vector<std::string> guid_lines(std::string_view text) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("guid:")) values.emplace_back(core::trim_unicode_white_space(line.substr(5)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return values;
}

Result<std::string, core::AppErrorV1> digest_of(const fs::path& file, orchestrator::KelmCode code) {
  auto digest = unity_bridge::sha256_file_hex(file);
  if (!digest) return unexpected(kelm_error_from_io(code, digest.error()));
  return std::move(*digest);
}

struct KnownHits {
  GuidSet shader_guids;
  bool legacy_seen = false;
  bool shader_identity_missing = false;
};

struct LegacyAsset {
  std::string path;
  fs::path entry;
  std::size_t source = 0;
  std::size_t row = 0;
};

// The legacy locations of the known packages, read from the cached listings while no other
// import changes the VPM environment.
std::vector<LegacyPackageEntry> known_package_path_index(const KnownPackageTable& known, const fs::path& store_dir) {
  auto held = lock_kelm_vpm_environment();
  return list_known_package_entries(known, store_dir / "vpm-environment");
}

void record_legacy_shader(const fs::path& entry, KnownHits& hits) {
  auto meta = core::read_file(entry / "asset.meta", kMetaLimit, core::LinkPolicy::Refuse);
  if (!meta) {
    hits.shader_identity_missing = true;
    return;
  }
  std::vector<std::string> values = guid_lines(*meta);
  if (values.empty()) {
    hits.shader_identity_missing = true;
    return;
  }
  std::string value = core::ascii_lower(values.front());
  if (value.size() == 32 && std::all_of(value.begin(), value.end(), core::is_lower_hex_digit)) {
    hits.shader_guids.insert(std::move(value));
  } else {
    hits.shader_identity_missing = true;
  }
}

Void check_windows_conflicts(const AssetImportMaps& maps) {
  std::unordered_set<std::string> lowered;
  for (const auto& target : maps.targets) {
    if (!lowered.insert(core::ascii_lower(target.first)).second) {
      return unexpected(
          error(orchestrator::kelm_codes::asset_conflict, "Package paths collide on Windows: " + target.first));
    }
  }
  for (const std::string& key : lowered) {
    for (std::size_t cut = key.rfind('/'); cut != std::string::npos && cut > 0; cut = key.rfind('/', cut - 1)) {
      const std::string prefix = key.substr(0, cut);
      if (lowered.contains(prefix)) {
        return unexpected(
            error(orchestrator::kelm_codes::asset_conflict, "An asset file conflicts with a directory: " + prefix));
      }
    }
  }
  return {};
}

Void remove_replaced_assets(const fs::path& root, std::span<const o::PreparedSource> previous,
                            const AssetImportMaps& maps) {
  std::vector<std::string> deleted;
  for (const o::PreparedSource& source : previous) {
    for (const std::string& path : source.asset_paths) {
      if (!is_supported_package_path(path)) continue;
      for (const std::string& candidate : {path, path + ".meta"}) {
        if (maps.targets.contains(candidate)) continue;
        const fs::path file = root / core::path_from_utf8(candidate);
        if (!is_plain_file(file)) continue;
        if (auto removed = core::remove_file(file); !removed) {
          return unexpected(kelm_error_from_io(orchestrator::kelm_codes::import_failed, removed.error()));
        }
        deleted.push_back(candidate);
      }
    }
  }
  std::vector<std::string> folders;
  AssetParentFolderWalk walk{std::move(deleted), 0, {}};
  while (std::optional<std::string> folder = next_asset_parent_folder(walk)) folders.push_back(std::move(*folder));
  const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  std::stable_sort(folders.begin(), folders.end(),
                   [&depth](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) {
    auto entries = core::list_directory(root / core::path_from_utf8(folder));
    if (!entries || !entries->empty()) continue;
    if (core::remove_empty_directory(root / core::path_from_utf8(folder))) (void)core::remove_file(root / core::path_from_utf8(folder + ".meta"));
  }
  if (auto removed = remove_work_scene_folder(root); !removed) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::import_failed, removed.error()));
  }
  return {};
}

Void copy_targets(const fs::path& root, const AssetImportMaps& maps, bool replacing) {
  for (const auto& [target, staged] : maps.targets) {
    auto destination = core::safe_join(root, target, core::LinkPolicy::Refuse);
    if (!destination) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::import_failed, destination.error()));
    if (core::link_status(*destination)) {
      if (!replacing)
        return unexpected(
            error(orchestrator::kelm_codes::asset_conflict, "Work project already contains " + target + "."));
      TELVO_TRY(std::string present, digest_of(*destination, orchestrator::kelm_codes::import_failed));
      TELVO_TRY(std::string incoming, digest_of(staged, orchestrator::kelm_codes::source_invalid));
      if (present == incoming) continue;
      if (auto removed = core::remove_file(*destination); !removed) {
        return unexpected(kelm_error_from_io(orchestrator::kelm_codes::import_failed, removed.error()));
      }
    }
    if (auto made = core::ensure_directories(destination->parent_path()); !made) {
      return unexpected(kelm_error_from_io(orchestrator::kelm_codes::import_failed, made.error()));
    }
    if (auto copied = core::copy_file_checked(staged, *destination); !copied) {
      return unexpected(kelm_error_from_io(orchestrator::kelm_codes::import_failed, copied.error()));
    }
  }
  return {};
}

PackageVersionRequirement requirement_of(const KnownPackageAction& action) {
  switch (action.action) {
    case KnownPackageActionKind::series:
      return VersionTrack{action.target};
    case KnownPackageActionKind::release:
      return ExactVersion{action.target};
    case KnownPackageActionKind::latest:
      break;
  }
  return AnyVersion{};
}

void report_item_progress(const o::ProductionRun& run, const std::string& label, const PackageImportContext& context) {
  if (!context.progress || run.steps.empty()) return;
  o::ProductionStep step = run.steps.back();
  step.name = label;
  context.progress(o::build_production_progress_value(run.run_id, step));
}

}  // namespace

Void register_unity_asset(const fs::path& entry_folder, std::string asset_path, AssetImportMaps& maps,
                          std::vector<std::string>& asset_paths, const KnownPackageTable& known) {
  const std::string lower = core::ascii_lower(asset_path);
  const std::string guid = core::path_utf8_lossy(entry_folder.filename());
  if (!is_guid(guid)) return unexpected(error(orchestrator::kelm_codes::source_invalid, "Invalid Unity asset GUID."));
  auto meta = core::read_file(entry_folder / "asset.meta", kMetaLimit, core::LinkPolicy::Refuse);
  if (!meta) {
    return unexpected(error(orchestrator::kelm_codes::source_invalid,
                            "Read metadata for " + asset_path + ": " + meta.error().to_string()));
  }
  const std::vector<std::string> identities = guid_lines(*meta);
  if (identities.size() != 1 || !core::ascii_iequals(identities.front(), guid)) {
    return unexpected(error(orchestrator::kelm_codes::asset_conflict,
                            "Unity metadata identity differs from its package GUID: " + asset_path));
  }
  auto [mapped, inserted] = maps.guids.emplace(guid, asset_path);
  if (!inserted && mapped->second != asset_path) {
    return unexpected(error(orchestrator::kelm_codes::asset_conflict,
                            "GUID " + guid + " maps to both " + mapped->second + " and " + asset_path + "."));
  }
  const std::pair<fs::path, std::string> candidates[] = {{entry_folder / "asset", asset_path},
                                                         {entry_folder / "asset.meta", asset_path + ".meta"}};
  for (const auto& [staged, target] : candidates) {
    if (!is_plain_file(staged)) continue;
    auto [recorded, added] = maps.targets.emplace(target, staged);
    if (added) continue;
    TELVO_TRY(std::string earlier, digest_of(recorded->second, orchestrator::kelm_codes::source_invalid));
    TELVO_TRY(std::string now, digest_of(staged, orchestrator::kelm_codes::source_invalid));
    if (earlier != now) {
      return unexpected(
          error(orchestrator::kelm_codes::asset_conflict,
                "Selected packages contain different files at " + target + ". Choose compatible package versions."));
    }
  }
  if (!is_plain_file(entry_folder / "asset.meta")) {
    return unexpected(error(orchestrator::kelm_codes::source_invalid, "Asset has no Unity metadata: " + asset_path));
  }
  if (!is_plain_file(entry_folder / "asset")) return {};
  if (lower.ends_with(".mat")) {
    auto material = core::read_file(entry_folder / "asset", kMaterialLimit, core::LinkPolicy::Refuse);
    if (!material) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_invalid, material.error()));
    if (auto shader = identify_material_shader_package(known, *material)) {
      GuidSet& used = maps.shader_use[shader->row];
      if (shader->guid) used.insert(*shader->guid);
    }
  }
  asset_paths.push_back(std::move(asset_path));
  return {};
}

Result<std::vector<o::PreparedSource>, core::AppErrorV1> import_sources_into_work_project(
    const o::ProductionRun& run, std::optional<std::span<const o::PreparedSource>> previous,
    const PackageImportContext& context) {
  TELVO_TRY(std::vector<LocalSource> listing, list_local_production_sources(context.materials));
  const auto index = index_sources_by_id(listing);
  const KnownPackageTable& known = context.work.known_packages ? *context.work.known_packages : built_in_known_packages();
  const fs::path& root = run.project_root;
  const std::vector<LegacyPackageEntry> legacy_index = known_package_path_index(known, context.materials.store_dir);

  AssetImportMaps maps;
  std::map<std::size_t, KnownHits> hits;
  std::vector<LegacyAsset> legacy;
  std::vector<o::PreparedSource> prepared;
  for (std::size_t i = 0; i < run.choices.size(); ++i) {
    const o::SourceChoice& choice = run.choices[i];
    if (context.cancelled) TELVO_TRY_VOID(context.cancelled());
    auto found = index.find(choice.source_id);
    if (found == index.end())
      return unexpected(error(orchestrator::kelm_codes::source_missing, "Selected local input is no longer present."));
    const LocalSource& source = *found->second;
    report_item_progress(run, source.source.item_name, context);
    TELVO_TRY(fs::path package, resolve_source_package_file(context.materials.store_dir, source));
    TELVO_TRY(std::string digest, digest_of(package, orchestrator::kelm_codes::source_unreadable));
    auto expected = run.recipe_source_hashes.find(choice.source_id);
    if (expected != run.recipe_source_hashes.end() && expected->second != bare_digest(digest)) {
      return unexpected(error(orchestrator::kelm_codes::recipe_material_changed,
                              source.source.name + " changed after Recipe resolution. Restore the required "
                                                   "original before retrying."));
    }
    const std::string command_id = previous ? run.run_id + "-r" + std::to_string(run.revision) + "-" + std::to_string(i)
                                            : run.run_id + "-" + std::to_string(i);
    auto staged = unity_bridge::stage_import_manifest(package, root, command_id, digest);
    if (!staged) return unexpected(error(orchestrator::kelm_codes::source_invalid, staged.error()));
    const fs::path staging(core::path_from_utf8(staged->staging_folder));
    auto entries = core::list_directory(staging);
    if (!entries) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_invalid, entries.error()));

    o::PreparedSource out;
    out.source_id = choice.source_id;
    out.role = choice.role;
    out.name = source.source.name;
    out.item_name = source.source.item_name;
    out.sha256 = digest;
    bool has_legacy = false;
    for (const core::DirectoryEntry& entry : *entries) {
      const fs::path folder = staging / entry.file_name;
      auto status = core::link_status(folder);
      if (!status || status->type != core::EntryType::Directory || !is_plain_file(folder / "pathname")) continue;
      auto text = core::read_file(folder / "pathname", kPathnameLimit, core::LinkPolicy::Refuse);
      if (!text) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_invalid, text.error()));
      std::string asset_path(core::trim_unicode_white_space(*text));
      std::replace(asset_path.begin(), asset_path.end(), '\\', '/');
      if (!is_supported_package_path(asset_path)) {
        return unexpected(
            error(orchestrator::kelm_codes::source_invalid, "Only Assets/ package paths are supported: " + asset_path));
      }
      const std::string lower = core::ascii_lower(asset_path);
      if (lower == "assets/telvo" || lower.starts_with("assets/telvo/")) {
        return unexpected(error(orchestrator::kelm_codes::asset_conflict,
                                "Selected source uses the reserved KELM work-scene directory Assets/TELVO."));
      }
      if (auto row = match_known_package_entry(legacy_index, lower)) {
        KnownHits& hit = hits[*row];
        hit.legacy_seen = true;
        if (lower.ends_with(".shader")) record_legacy_shader(folder, hit);
        legacy.push_back(LegacyAsset{std::move(asset_path), folder, i, *row});
        has_legacy = true;
        continue;
      }
      TELVO_TRY_VOID(register_unity_asset(folder, std::move(asset_path), maps, out.asset_paths, known));
    }
    if (out.asset_paths.empty() && !has_legacy) {
      return unexpected(error(orchestrator::kelm_codes::source_invalid,
                              source.source.name + " contains no supported Assets/ inputs."));
    }
    prepared.push_back(std::move(out));
  }

  std::set<std::size_t> concerned;
  for (const auto& use : maps.shader_use) concerned.insert(use.first);
  for (const auto& hit : hits) concerned.insert(hit.first);
  GuidSet present;
  for (const auto& mapped : maps.guids) present.insert(core::ascii_lower(mapped.first));
  const json::Value* versions = run.result.get("packageVersions");
  std::map<std::size_t, KnownPackageAction> decisions;
  for (std::size_t row : concerned) {
    const KnownPackage& package = known.at(row);
    std::optional<std::string> version;
    if (versions != nullptr) {
      const json::Value* named = versions->get(package.id);
      if (named != nullptr && named->is_string()) version = named->as_string();
    }
    const auto use = maps.shader_use.find(row);
    const auto hit = hits.find(row);
    LegacyCopyEvidence evidence;
    if (hit != hits.end()) {
      evidence = {hit->second.shader_guids, hit->second.legacy_seen, hit->second.shader_identity_missing};
    }
    auto decision = check_known_packages(known, row, use != maps.shader_use.end() ? use->second : GuidSet(), evidence,
                                         present, version, run.package_pins.contains(package.id));
    if (decision) decisions.emplace(row, std::move(*decision));
  }
  for (LegacyAsset& asset : legacy) {
    auto decision = decisions.find(asset.row);
    if (decision != decisions.end() && decision->second.replaces_legacy_copy) continue;
    TELVO_TRY_VOID(register_unity_asset(asset.entry, std::move(asset.path), maps, prepared[asset.source].asset_paths, known));
  }
  for (o::PreparedSource& source : prepared) std::sort(source.asset_paths.begin(), source.asset_paths.end());
  TELVO_TRY_VOID(check_windows_conflicts(maps));

  for (const auto& [row, action] : decisions) {
    report_item_progress(run, known.at(row).display_name, context);
    TELVO_TRY_VOID(install_work_project_package(run, known.at(row), requirement_of(action), context.work));
  }
  if (previous) TELVO_TRY_VOID(remove_replaced_assets(root, *previous, maps));
  TELVO_TRY_VOID(copy_targets(root, maps, previous.has_value()));
  return prepared;
}

}  // namespace telvo::kelm
