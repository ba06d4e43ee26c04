#include "provider_host/library_list_rules.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/unicode_case.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::size_t kMaxImportPaths = 200;

}  // namespace

void filter_download_events_by_key(std::vector<bdl_store::StoredDownloadEvent>& history, std::uint32_t attempt) {
  std::erase_if(history, [attempt](const bdl_store::StoredDownloadEvent& e) { return e.attempt != attempt; });
}

std::optional<std::vector<std::string>> collect_download_id_texts(const json::Value& params) {
  if (!params.is_object() || params.as_object().size() != 1) return std::nullopt;
  const json::Value* ids = params.get("downloadIds");
  if (ids == nullptr || !ids->is_array() || ids->as_array().empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(ids->as_array().size());
  for (const json::Value& id : ids->as_array()) {
    if (!id.is_string() || id.as_string().empty()) return std::nullopt;
    out.push_back(id.as_string());
  }
  return out;
}

std::optional<std::vector<std::filesystem::path>> collect_source_path_values(const json::Value& params,
                                                                             std::string_view key) {
  const json::Value* list = params.get(key);
  if (list == nullptr || !list->is_array() || list->as_array().empty()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  paths.reserve(list->as_array().size());
  for (const json::Value& item : list->as_array()) {
    if (!item.is_string()) return std::nullopt;
    const std::string& text = item.as_string();
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    paths.emplace_back(text);
  }
  return paths;
}

std::string source_path_collision_key(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return core::to_full_lower_case(text);
}

bool check_import_source_paths(const std::vector<std::filesystem::path>& paths) {
  if (paths.size() > kMaxImportPaths) return false;
  std::unordered_set<std::string> keys;
  keys.reserve(paths.size());
  for (const std::filesystem::path& p : paths) {
    if (!p.is_absolute()) return false;
    keys.insert(source_path_collision_key(p.native()));
  }
  return keys.size() == paths.size();
}

}  // namespace telvo::provider_host
