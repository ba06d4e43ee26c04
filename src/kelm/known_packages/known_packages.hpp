// The guide of known packages: a built-in table of twelve outside Unity packages that avatar
// materials and outfits depend on (toon shaders, avatar tools, face-tracking templates, the
// VRChat avatar SDK), and the pure operations over it that the Kelm Unity adapter calls while
// it imports materials into a work project: which known shader package a material uses, the
// guide warnings for materials whose shader is missing, which files are a legacy copy of a
// package, whether and in which version the import must add a package, what the cached VPM
// repository listings say, and a strict reader of three-part versions.
//
// The table is one data file compiled into the program. The shader GUID lists of Poiyomi Toon
// and UnlitWF cannot be had offline, so they ship empty: empty lists never identify, install or
// replace anything on GUID evidence. Operations that look at rows take the table, so tests run
// them on a fixture table.
//
// Pure functions; any thread. The only thing read from disk is a cached repository listing.
// A row number outside the table is a broken invariant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "kelm/known_packages/known_package_rules.hpp"
#include "orchestrator/diagnostic.hpp"

namespace telvo::kelm {

TELVO_JSON_DECLARE_RECORD(GuideSeries);
TELVO_JSON_DECLARE_RECORD(GuideRelease);

enum class PackageAcquisition : std::uint8_t { vpm, manual, builtIn };
TELVO_JSON_DECLARE_ENUM(PackageAcquisition);

struct KnownPackage {
  std::string id;
  std::string display_name;
  std::string repository_url;
  std::string homepage;
  std::vector<std::string> material_markers;
  std::vector<std::string> shader_guids;
  std::vector<GuideSeries> shader_series;
  std::vector<GuideRelease> releases;
  std::vector<std::string> legacy_folders;  // backslash-separated as stored
  std::vector<std::string> legacy_files;
  PackageAcquisition acquisition = PackageAcquisition::manual;
  bool strict_legacy_check = true;
  // A shader package: markers, shader GUIDs or series, or a row whose GUID list is known to
  // exist but ships empty.
  bool shader_package = false;
  friend bool operator==(const KnownPackage&, const KnownPackage&) = default;
};
TELVO_JSON_DECLARE_RECORD(KnownPackage);

// Rows in table order; a row is named by its place, from 0.
using KnownPackageTable = std::vector<KnownPackage>;

// The built-in table, read once from the compiled-in data file.
const KnownPackageTable& built_in_known_packages();
// The text of the compiled-in data file.
std::string_view known_package_table_text();
Result<KnownPackageTable, std::string> parse_known_package_table(std::string_view text);

struct ShaderIdentification {
  std::size_t row = 0;
  std::optional<std::string> guid;  // 32 lower-case hex digits, when the material names one
  friend bool operator==(const ShaderIdentification&, const ShaderIdentification&) = default;
};

struct LegacyPaths {
  std::vector<std::string> legacy_folders;
  std::vector<std::string> legacy_files;
  friend bool operator==(const LegacyPaths&, const LegacyPaths&) = default;
};

struct LegacyPackageEntry {
  LegacyPaths paths;  // normalized
  std::size_t row = 0;
};

// What the import found of one package's legacy copy in a source.
struct LegacyCopyEvidence {
  GuidSet legacy_shader_guids;
  bool legacy_found = false;
  bool guid_unreadable = false;
};

enum class KnownPackageActionKind : std::uint8_t { latest, series, release };

struct KnownPackageAction {
  KnownPackageActionKind action = KnownPackageActionKind::latest;
  std::string target;  // the series name or the release version; empty for latest
  bool replaces_legacy_copy = false;
  friend bool operator==(const KnownPackageAction&, const KnownPackageAction&) = default;
};

using InstalledVersions = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kPackageGuideCode = "kelm.package.guide";

std::optional<ShaderIdentification> identify_material_shader_package(const KnownPackageTable& table,
                                                                     std::string_view material);

std::vector<orchestrator::Diagnostic> find_packages_for_missing_shaders(const KnownPackageTable& table,
                                                                       std::span<const std::string> materials,
                                                                       const InstalledVersions& installed);

std::optional<orchestrator::Diagnostic> build_package_guide(const KnownPackageTable& table, std::size_t row,
                                                            std::size_t materials, const GuidSet& needed_series,
                                                            const InstalledVersions& installed);

std::optional<KnownPackageAction> check_known_packages(const KnownPackageTable& table, std::size_t row,
                                                       const GuidSet& referenced, const LegacyCopyEvidence& evidence,
                                                       const GuidSet& present,
                                                       const std::optional<std::string>& pinned_version, bool listed);

std::optional<std::size_t> match_known_package_entry(std::span<const LegacyPackageEntry> entries,
                                                     std::string_view normalized_path);

LegacyPaths collect_known_package_paths(const KnownPackageTable& table, std::size_t row,
                                        const std::optional<LegacyPaths>& listed);

// The listing cached for the repository: <vpm dir>/Repos/<FNV-1a 64 of the address's WHATWG
// serialisation>.json, its member "repo" when it has one. Nothing when missing or unreadable.
std::optional<json::Value> read_cached_repository_listing(const std::filesystem::path& vpm_dir,
                                                          std::string_view repository_url);

std::optional<LegacyPaths> list_known_packages_with_legacy(const std::filesystem::path& vpm_dir,
                                                           std::string_view repository_url,
                                                           std::string_view package_id);

std::optional<std::string> list_known_package_versions(const std::filesystem::path& vpm_dir,
                                                       std::string_view repository_url, std::string_view package_id,
                                                       std::string_view series);

bool needs_known_repository(const KnownPackageTable& table, std::size_t row,
                            const std::set<std::string, std::less<>>& requested);

// major, minor, patch of "M.m.p" (build metadata after "+" ignored, a pre-release refused).
std::optional<std::array<std::uint64_t, 3>> parse_strict_version(std::string_view version);

}  // namespace telvo::kelm
