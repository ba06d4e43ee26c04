#include "kelm/known_packages/known_package_rules.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace telvo::kelm {

namespace {

std::uint64_t component_value(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

void add_legacy_names(const json::Value* value, std::set<std::string>& out) {
  if (value == nullptr) return;
  if (value->is_array()) {
    for (const json::Value& e : value->as_array()) {
      if (e.is_string()) out.insert(e.as_string());
    }
  } else if (value->is_object()) {
    for (const json::Member& m : value->as_object()) out.insert(m.key);
  }
}

bool ships(const GuideRelease& release, const std::string& guid) {
  return std::find(release.guids.begin(), release.guids.end(), guid) != release.guids.end();
}

template <typename Guids, typename Key>
GuidSet labels_of(const Guids& guids, const std::vector<GuideSeries>& series, Key key) {
  GuidSet labels;
  for (const auto& item : guids) {
    const std::string& guid = key(item);
    for (auto s = series.rbegin(); s != series.rend(); ++s) {
      if (std::find(s->guids.begin(), s->guids.end(), guid) != s->guids.end()) {
        labels.insert(s->label);
        break;
      }
    }
  }
  return labels;
}

}  // namespace

std::optional<std::string> version_series(std::string_view version) {
  const std::size_t first = version.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = version.find('.', first + 1);
  return std::string(version.substr(0, second));
}

std::vector<std::uint64_t> version_components(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    parts.push_back(component_value(version.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::optional<std::string> latest_stable_version(const json::Value& versions, std::string_view series) {
  if (!versions.is_object()) return std::nullopt;
  std::optional<std::string> best;
  std::vector<std::uint64_t> best_parts;
  for (const json::Member& m : versions.as_object()) {
    if (m.key.find('-') != std::string::npos) continue;
    const std::optional<std::string> s = version_series(m.key);
    if (!s || *s != series) continue;
    std::vector<std::uint64_t> parts = version_components(m.key);
    if (!best || parts >= best_parts) {
      best = m.key;
      best_parts = std::move(parts);
    }
  }
  return best;
}

LegacyNames collect_legacy_names(const json::Value& versions) {
  std::set<std::string> folders;
  std::set<std::string> files;
  if (versions.is_object()) {
    for (const json::Member& m : versions.as_object()) {
      add_legacy_names(m.value.get("legacyFolders"), folders);
      add_legacy_names(m.value.get("legacyFiles"), files);
    }
  }
  return LegacyNames{{folders.begin(), folders.end()}, {files.begin(), files.end()}};
}

std::vector<std::string> map_known_package_path(std::span<const std::string> source) {
  std::vector<std::string> paths;
  paths.reserve(source.size());
  for (std::string path : source) {
    std::replace(path.begin(), path.end(), '\\', '/');
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty()) paths.push_back(core::ascii_lower(path));
  }
  return paths;
}

std::vector<std::string> normalize_legacy_paths(const std::vector<std::string>& listed,
                                                const std::vector<std::string>& built_in) {
  return map_known_package_path(listed.empty() ? built_in : listed);
}

GuidSet series_labels_of(const GuidSet& guids, const std::vector<GuideSeries>& series) {
  return labels_of(guids, series, [](const std::string& g) -> const std::string& { return g; });
}

GuidSet series_labels_of(const GuidPaths& guids, const std::vector<GuideSeries>& series) {
  return labels_of(guids, series, [](const auto& kv) -> const std::string& { return kv.first; });
}

GuidSet guids_missing_from(const GuidSet& guids, const GuidPaths& carried) {
  GuidSet missing;
  for (const std::string& g : guids) {
    if (!carried.contains(g)) missing.insert(g);
  }
  return missing;
}

bool labels_outside(const GuidSet& labels, const GuidSet& others) {
  return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return !others.contains(l); });
}

GuidSet guids_of_all_releases(const std::vector<GuideRelease>& releases) {
  GuidSet all;
  for (const GuideRelease& r : releases) all.insert(r.guids.begin(), r.guids.end());
  return all;
}

const GuideRelease* matching_release(const std::vector<GuideRelease>& releases, const GuidSet& required,
                                     const GuidSet& also_required, const GuidPaths& carried,
                                     const GuidSet& all_release_guids) {
  for (const GuideRelease& release : releases) {
    auto ships_all = [&](const GuidSet& set) {
      return std::all_of(set.begin(), set.end(), [&](const std::string& g) { return ships(release, g); });
    };
    if (!ships_all(required) || !ships_all(also_required)) continue;
    const bool agrees = std::all_of(carried.begin(), carried.end(), [&](const auto& kv) {
      return !all_release_guids.contains(kv.first) || ships(release, kv.first);
    });
    if (agrees) return &release;
  }
  return nullptr;
}

std::vector<std::string> guide_text_names(const GuidSet& names) { return {names.begin(), names.end()}; }

}  // namespace telvo::kelm
