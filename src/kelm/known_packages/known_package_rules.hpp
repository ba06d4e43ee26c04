// The list and set rules of the known-package guide: version components and order, the latest
// stable version of a series, the legacy folders and files a package listing names, the series
// and releases that a set of shader GUIDs points to, and the order of guide texts and guides.
// The built-in table, the reading of listings and the guide texts themselves are the guide's.
//
// Pure functions; any thread. GUIDs and labels are compared byte-wise; sets are ordered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::kelm {

using GuidSet = std::set<std::string>;
using GuidPaths = std::map<std::string, std::string>;  // asset GUID -> path, as a selection carries

struct GuideSeries {
  std::string label;
  std::vector<std::string> guids;
};

struct GuideRelease {
  std::string version;
  std::vector<std::string> guids;
};

// The "."-separated parts as unsigned numbers; a part that is not an optional "+" and digits
// within 64 bits counts as 0. Lists compare element-wise, a prefix being smaller.
std::vector<std::uint64_t> version_components(std::string_view version);

// The series of a version: its first two "."-separated parts joined by "." ("9.3" of "9.3.64");
// nothing for fewer than two parts.
std::optional<std::string> version_series(std::string_view version);

// Of the keys of a listing's `versions` object without "-", those of `series` (major.minor), the
// greatest by components; a later key with equal components wins.
std::optional<std::string> latest_stable_version(const json::Value& versions, std::string_view series);

struct LegacyNames {
  std::vector<std::string> folders;  // ascending, each once
  std::vector<std::string> files;
};

// `legacyFolders` and `legacyFiles` of every version's manifest: string elements of an array or
// the keys of an object.
LegacyNames collect_legacy_names(const json::Value& versions);

// Each path with "\\" as "/", trailing "/" removed and ASCII letters lowered; empty results
// dropped, order and repeats kept.
std::vector<std::string> map_known_package_path(std::span<const std::string> paths);
// map_known_package_path of the listing's paths, or of the built-in ones when the listing names
// none.
std::vector<std::string> normalize_legacy_paths(const std::vector<std::string>& listed,
                                                const std::vector<std::string>& built_in);

// For each GUID the label of the last series in table order that lists it.
GuidSet series_labels_of(const GuidSet& guids, const std::vector<GuideSeries>& series);
GuidSet series_labels_of(const GuidPaths& guids, const std::vector<GuideSeries>& series);

// The GUIDs of `guids` that the selection does not carry.
GuidSet guids_missing_from(const GuidSet& guids, const GuidPaths& carried);

// Whether some label of `labels` is not in `others` (false for an empty `labels`).
bool labels_outside(const GuidSet& labels, const GuidSet& others);

GuidSet guids_of_all_releases(const std::vector<GuideRelease>& releases);

// The first release that ships every GUID of `required` and `also_required`, and every carried
// GUID that some release ships.
const GuideRelease* matching_release(const std::vector<GuideRelease>& releases, const GuidSet& required,
                                     const GuidSet& also_required, const GuidPaths& carried,
                                     const GuidSet& all_release_guids);

// The names of a set in ascending order.
std::vector<std::string> guide_text_names(const GuidSet& names);

// Visits the packages in ascending table place and keeps the guides the builder makes.
template <typename Guide, typename Build>
std::vector<Guide> guides_for_missing_shaders(const std::map<std::size_t, GuidSet>& packages, Build build) {
  std::vector<Guide> guides;
  for (const auto& [place, labels] : packages) {
    std::optional<Guide> guide = build(place, labels);
    if (guide) guides.push_back(std::move(*guide));
  }
  return guides;
}

}  // namespace telvo::kelm
