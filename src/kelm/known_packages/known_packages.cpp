#include "kelm/known_packages/known_packages.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/fnv1a.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "platform/http/whatwg_url.hpp"
#include "project_manager/vpm/listing.hpp"

namespace telvo::kelm {

TELVO_JSON_RECORD(GuideSeries, "GuideSeries", refuse_unknown,
                  field<&R::label>("label"),
                  field<&R::guids>("guids"))

TELVO_JSON_RECORD(GuideRelease, "GuideRelease", refuse_unknown,
                  field<&R::version>("version"),
                  field<&R::guids>("guids"))

TELVO_JSON_ENUM(PackageAcquisition, "vpm", "manual", "builtIn")

TELVO_JSON_RECORD(KnownPackage, "KnownPackage", refuse_unknown,
                  field<&R::id>("id"),
                  field<&R::display_name>("displayName"),
                  field<&R::repository_url>("repositoryUrl"),
                  field<&R::homepage>("homepage"),
                  field<&R::material_markers>("materialMarkers"),
                  field<&R::shader_guids>("shaderGuids"),
                  field<&R::shader_series>("shaderSeries"),
                  field<&R::releases>("releases"),
                  field<&R::legacy_folders>("legacyFolders"),
                  field<&R::legacy_files>("legacyFiles"),
                  field<&R::acquisition>("acquisition"),
                  field<&R::strict_legacy_check>("strictLegacyCheck"),
                  field<&R::shader_package>("shaderPackage"))

namespace {

constexpr std::string_view kShaderLine = "m_Shader:";

bool is_lower_hex_guid(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), core::is_lower_hex_digit);
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The shader GUID named by the first "m_Shader:" line; later lines are never looked at.
std::optional<std::string> material_shader_guid(std::string_view material) {
  std::size_t start = 0;
  while (start <= material.size()) {
    const std::size_t end = material.find('\n', start);
    std::string_view line = material.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).starts_with(kShaderLine)) {
      const std::size_t guid_at = line.find("guid:");
      if (guid_at == std::string_view::npos) return std::nullopt;
      std::string_view rest = line.substr(guid_at + 5);
      rest = rest.substr(0, rest.find_first_of("},"));
      std::string guid(trim(rest));
      for (char& c : guid) {
        c = core::ascii_lower(c);
      }
      if (!is_lower_hex_guid(guid)) return std::nullopt;
      return guid;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

bool lists(const std::vector<std::string>& guids, const std::string& guid) {
  return std::find(guids.begin(), guids.end(), guid) != guids.end();
}

bool row_ships(const KnownPackage& row, const std::string& guid) {
  if (lists(row.shader_guids, guid)) return true;
  return std::any_of(row.shader_series.begin(), row.shader_series.end(),
                     [&](const GuideSeries& s) { return lists(s.guids, guid); });
}

GuidPaths as_carried(const GuidSet& guids) {
  GuidPaths carried;
  for (const std::string& g : guids) carried.emplace(g, std::string());
  return carried;
}

const KnownPackage& row_of(const KnownPackageTable& table, std::size_t row) { return table.at(row); }

// The versions object of the package in the cached listing.
std::optional<json::Value> listed_versions(const std::filesystem::path& vpm_dir, std::string_view repository_url,
                                           std::string_view package_id) {
  std::optional<json::Value> listing = read_cached_repository_listing(vpm_dir, repository_url);
  if (!listing || !listing->is_object()) return std::nullopt;
  const json::Value* packages = listing->get("packages");
  const json::Value* package = packages != nullptr && packages->is_object() ? packages->get(package_id) : nullptr;
  const json::Value* versions = package != nullptr && package->is_object() ? package->get("versions") : nullptr;
  if (versions == nullptr || !versions->is_object()) return std::nullopt;
  return *versions;
}

}  // namespace

Result<KnownPackageTable, std::string> parse_known_package_table(std::string_view text) {
  auto table = json::from_slice<KnownPackageTable>(text);
  if (!table) return unexpected(table.error().to_string());
  return std::move(*table);
}

const KnownPackageTable& built_in_known_packages() {
  static const KnownPackageTable table = [] {
    auto parsed = parse_known_package_table(known_package_table_text());
    return parsed ? std::move(*parsed) : KnownPackageTable{};
  }();
  return table;
}

std::optional<ShaderIdentification> identify_material_shader_package(const KnownPackageTable& table,
                                                                     std::string_view material) {
  const std::optional<std::string> guid = material_shader_guid(material);
  for (std::size_t row = 0; row < table.size(); ++row) {
    for (const std::string& marker : table[row].material_markers) {
      if (!marker.empty() && material.find(marker) != std::string_view::npos) return ShaderIdentification{row, guid};
    }
  }
  if (!guid) return std::nullopt;
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (row_ships(table[row], *guid)) return ShaderIdentification{row, guid};
  }
  return std::nullopt;
}

std::vector<orchestrator::Diagnostic> find_packages_for_missing_shaders(const KnownPackageTable& table,
                                                                       std::span<const std::string> materials,
                                                                       const InstalledVersions& installed) {
  std::map<std::size_t, GuidSet> needed;
  std::map<std::size_t, std::size_t> counts;
  for (const std::string& material : materials) {
    const std::optional<ShaderIdentification> found = identify_material_shader_package(table, material);
    if (!found) continue;
    ++counts[found->row];
    GuidSet& series = needed[found->row];
    if (found->guid) {
      const GuidSet labels = series_labels_of(GuidSet{*found->guid}, table[found->row].shader_series);
      series.insert(labels.begin(), labels.end());
    }
  }
  return guides_for_missing_shaders<orchestrator::Diagnostic>(needed, [&](std::size_t row, const GuidSet& series) {
    return build_package_guide(table, row, counts[row], series, installed);
  });
}

std::optional<orchestrator::Diagnostic> build_package_guide(const KnownPackageTable& table, std::size_t row,
                                                            std::size_t materials, const GuidSet& needed_series,
                                                            const InstalledVersions& installed) {
  const KnownPackage& package = row_of(table, row);
  if (package.acquisition == PackageAcquisition::builtIn) return std::nullopt;
  if (package.acquisition == PackageAcquisition::vpm) {
    const auto version = installed.find(package.id);
    if (version != installed.end()) {
      if (package.shader_series.empty()) return std::nullopt;
      const std::optional<std::string> series = version_series(version->second);
      const bool row_has_it = series && std::any_of(package.shader_series.begin(), package.shader_series.end(),
                                                     [&](const GuideSeries& s) { return s.label == *series; });
      if (row_has_it && needed_series.size() == 1 && *needed_series.begin() == *series) return std::nullopt;
    }
  }
  const std::vector<std::string> names = guide_text_names(needed_series);
  std::string series_text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i == 0) {
      series_text += " ";
    } else if (i + 1 == names.size()) {
      series_text += " and ";
    } else {
      series_text += ", ";
    }
    series_text += names[i];
  }
  std::string message = std::to_string(materials) + " material";
  if (materials != 1) message += "s";
  message += " need";
  if (materials == 1) message += "s";
  message += " " + package.display_name + series_text + "; get it from " + package.homepage + ".";
  return orchestrator::Diagnostic{std::string(kPackageGuideCode), orchestrator::DiagnosticSeverity::warning,
                                  std::move(message)};
}

std::optional<KnownPackageAction> check_known_packages(const KnownPackageTable& table, std::size_t row,
                                                       const GuidSet& referenced, const LegacyCopyEvidence& evidence,
                                                       const GuidSet& present,
                                                       const std::optional<std::string>& pinned_version, bool listed) {
  const KnownPackage& package = row_of(table, row);
  if (package.acquisition != PackageAcquisition::vpm) return std::nullopt;
  const GuidPaths carried = as_carried(present);
  const GuidSet missing = guids_missing_from(referenced, carried);
  if (pinned_version || listed) return std::nullopt;
  const bool legacy_evidence =
      evidence.legacy_found && !evidence.guid_unreadable && !evidence.legacy_shader_guids.empty();

  if (!package.strict_legacy_check) {
    if (evidence.legacy_found || !missing.empty()) {
      return KnownPackageAction{KnownPackageActionKind::latest, {}, evidence.legacy_found};
    }
    return std::nullopt;
  }
  if (package.shader_series.empty()) {
    if (!evidence.legacy_found) {
      if (missing.empty()) return std::nullopt;
      return KnownPackageAction{KnownPackageActionKind::latest, {}, false};
    }
    if (!legacy_evidence) return std::nullopt;
    const auto ours = [&](const GuidSet& guids) {
      return std::all_of(guids.begin(), guids.end(), [&](const std::string& g) { return row_ships(package, g); });
    };
    if (ours(evidence.legacy_shader_guids) && ours(referenced)) {
      return KnownPackageAction{KnownPackageActionKind::latest, {}, true};
    }
    return std::nullopt;
  }
  const GuidSet present_series = series_labels_of(carried, package.shader_series);
  if (!evidence.legacy_found) {
    const GuidSet missing_series = series_labels_of(missing, package.shader_series);
    if (missing_series.size() != 1 || labels_outside(present_series, missing_series)) return std::nullopt;
    return KnownPackageAction{KnownPackageActionKind::series, *missing_series.begin(), false};
  }
  if (!legacy_evidence || package.releases.empty()) return std::nullopt;
  const GuideRelease* release = matching_release(package.releases, evidence.legacy_shader_guids, referenced, carried,
                                                 guids_of_all_releases(package.releases));
  if (release == nullptr) return std::nullopt;
  return KnownPackageAction{KnownPackageActionKind::release, release->version, true};
}

std::optional<std::size_t> match_known_package_entry(std::span<const LegacyPackageEntry> entries,
                                                     std::string_view normalized_path) {
  for (const LegacyPackageEntry& entry : entries) {
    if (lists(entry.paths.legacy_files, std::string(normalized_path))) return entry.row;
    for (const std::string& folder : entry.paths.legacy_folders) {
      if (normalized_path == folder ||
          (normalized_path.size() > folder.size() && normalized_path.starts_with(folder) &&
           normalized_path[folder.size()] == '/')) {
        return entry.row;
      }
    }
  }
  return std::nullopt;
}

LegacyPaths collect_known_package_paths(const KnownPackageTable& table, std::size_t row,
                                        const std::optional<LegacyPaths>& listed) {
  const KnownPackage& package = row_of(table, row);
  static const std::vector<std::string> kNone;
  return LegacyPaths{normalize_legacy_paths(listed ? listed->legacy_folders : kNone, package.legacy_folders),
                     normalize_legacy_paths(listed ? listed->legacy_files : kNone, package.legacy_files)};
}

std::optional<json::Value> read_cached_repository_listing(const std::filesystem::path& vpm_dir,
                                                          std::string_view repository_url) {
  // The VPM environment names its cache files by the serialised address, so an address that is
  // not already in that form is serialised first.
  const auto serialised = platform::http::normalize_url(repository_url);
  if (!serialised) return std::nullopt;
  const std::filesystem::path file = vpm_dir / "Repos" / core::path_from_utf8(core::format_fnv1a64_hex(*serialised) + ".json");
  auto text = core::read_file(file, project_manager::vpm::kMaxListingBytes);
  if (!text) return std::nullopt;
  auto value = json::parse_published_json(*text);
  if (!value) return std::nullopt;
  if (const json::Value* repo = value->is_object() ? value->get("repo") : nullptr) return *repo;
  return std::move(*value);
}

std::optional<LegacyPaths> list_known_packages_with_legacy(const std::filesystem::path& vpm_dir,
                                                           std::string_view repository_url,
                                                           std::string_view package_id) {
  const std::optional<json::Value> versions = listed_versions(vpm_dir, repository_url, package_id);
  if (!versions) return std::nullopt;
  LegacyNames names = collect_legacy_names(*versions);
  return LegacyPaths{std::move(names.folders), std::move(names.files)};
}

std::optional<std::string> list_known_package_versions(const std::filesystem::path& vpm_dir,
                                                       std::string_view repository_url, std::string_view package_id,
                                                       std::string_view series) {
  const std::optional<json::Value> versions = listed_versions(vpm_dir, repository_url, package_id);
  if (!versions) return std::nullopt;
  return latest_stable_version(*versions, series);
}

bool needs_known_repository(const KnownPackageTable& table, std::size_t row,
                            const std::set<std::string, std::less<>>& requested) {
  const KnownPackage& package = row_of(table, row);
  const bool wanted = package.shader_package || package.id == orchestrator::kAvatarOptimizerPackageId;
  return package.acquisition == PackageAcquisition::vpm && wanted && requested.contains(package.id);
}

std::optional<std::array<std::uint64_t, 3>> parse_strict_version(std::string_view version) {
  const std::string_view core_part = version.substr(0, version.find('+'));
  if (core_part.find('-') != std::string_view::npos) return std::nullopt;
  std::array<std::uint64_t, 3> parts{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core_part.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view piece = core_part.substr(start, i < 2 ? dot - start : std::string_view::npos);
    if (piece.empty() || piece.size() > 19 || !std::all_of(piece.begin(), piece.end(), core::is_digit)) {
      return std::nullopt;
    }
    parts[i] = std::stoull(std::string(piece));
    start = dot + 1;
  }
  return parts;
}

}  // namespace telvo::kelm
