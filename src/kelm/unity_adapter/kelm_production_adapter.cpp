#include "kelm/unity_adapter/kelm_production_adapter.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace telvo::kelm {

TELVO_JSON_RECORD(FileStamp, "FileStamp", skip_unknown,
                  field<&R::size>("size"),
                  field<&R::modified_secs>("modifiedSecs"),
                  field<&R::modified_nanos>("modifiedNanos"))

TELVO_JSON_RECORD(HashEntry, "HashEntry", skip_unknown,
                  field<&R::stamp>("stamp"),
                  field<&R::sha256>("sha256"))

TELVO_JSON_RECORD(HashDocument, "HashDocument", skip_unknown,
                  field<&R::version>("version"),
                  field<&R::entries>("entries"))

namespace {

constexpr std::uint32_t kMaxNanos = 999'999'999;
constexpr std::size_t kMaxReviewText = 600;
constexpr std::size_t kMaxReviewItems = 64;
constexpr std::size_t kMaxEditorErrors = 32;

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_one_of(const json::Value* v, std::initializer_list<std::string_view> accepted) {
  if (v == nullptr || !v->is_string()) return false;
  return std::find(accepted.begin(), accepted.end(), v->as_string()) != accepted.end();
}

bool is_review_text(const json::Value* v, std::size_t min_points) {
  if (v == nullptr || !v->is_string()) return false;
  const std::string& text = v->as_string();
  if (text.find('\0') != std::string::npos) return false;
  const std::size_t n = core::count_code_points(text);
  return n >= min_points && n <= kMaxReviewText;
}

// An object with exactly the keys named (the checks look each of them up).
bool has_exactly(const json::Value& v, std::size_t count) { return v.is_object() && v.as_object().size() == count; }

bool is_review_list(const json::Value* v, bool (*element_ok)(const json::Value&)) {
  if (v == nullptr || !v->is_array() || v->as_array().size() > kMaxReviewItems) return false;
  return std::all_of(v->as_array().begin(), v->as_array().end(), element_ok);
}

bool is_review_issue(const json::Value& issue) {
  if (!has_exactly(issue, 3)) return false;
  const json::Value* can_fix = issue.get("canFix");
  return is_one_of(issue.get("level"), {"info", "warning", "error"}) && is_review_text(issue.get("text"), 1) &&
         can_fix != nullptr && can_fix->is_bool();
}

bool is_review_stat(const json::Value& stat) {
  if (!has_exactly(stat, 3)) return false;
  return is_review_text(stat.get("category"), 1) &&
         is_one_of(stat.get("rating"), {"Good", "Poor", "Medium", "VeryPoor", "Excellent"}) &&
         is_review_text(stat.get("text"), 0);
}

}  // namespace

Result<HashDocument, json::ReadError> parse_hash_document(std::string_view bytes) {
  return json::from_slice<HashDocument>(bytes);
}

HashCache read_hash_cache(std::string_view bytes) {
  if (bytes.size() > kMaxHashDocumentBytes) return {};
  auto document = parse_hash_document(bytes);
  if (!document || document->version != 1 || document->entries.size() > kMaxHashEntries) return {};
  HashCache cache = std::move(document->entries);
  std::erase_if(cache, [](const auto& kv) {
    return !is_lower_hex_digest(kv.first) || !is_lower_hex_digest(kv.second.sha256) ||
           kv.second.stamp.modified_nanos > kMaxNanos;
  });
  return cache;
}

void evict_hash_entries(HashCache& cache) {
  while (cache.size() > kMaxHashEntries) cache.erase(cache.begin());
}

std::optional<std::string> hash_document_text(const HashCache& cache) {
  HashDocument document{1, cache};
  auto value = json::to_value(document);
  if (!value) return std::nullopt;  // texts and numbers only; cannot happen
  std::string text = json::to_compact_string(*value);
  if (text.size() > kMaxHashDocumentBytes) return std::nullopt;
  return text;
}

std::optional<json::Value> validate_sdk_review(const json::Value* review) {
  if (review == nullptr || !has_exactly(*review, 6)) return std::nullopt;
  const json::Value& r = *review;
  const bool accepted = is_one_of(r.get("state"), {"checked", "partial"}) &&
                        is_one_of(r.get("platform"), {"", "android", "pc"}) &&
                        is_one_of(r.get("overall"), {"", "None", "Good", "Poor", "Medium", "VeryPoor", "Excellent"}) &&
                        is_review_text(r.get("detail"), 0) && is_review_list(r.get("issues"), &is_review_issue) &&
                        is_review_list(r.get("stats"), &is_review_stat);
  if (!accepted) return std::nullopt;
  return r;
}

std::vector<std::string> collect_editor_errors(const json::Value& receipt) {
  std::vector<std::string> errors;
  const json::Value* list = receipt.get("errors");
  if (list == nullptr || !list->is_array()) return errors;
  for (const json::Value& e : list->as_array()) {
    if (!e.is_string()) continue;
    errors.push_back(e.as_string());
    if (errors.size() == kMaxEditorErrors) break;
  }
  return errors;
}

bool close_receipt_accepted(const orchestrator::EditorCloseResult* receipt) {
  return receipt != nullptr && receipt->outcome == "saved" && receipt->scenes_saved && receipt->assets_saved &&
         receipt->editor_closed && receipt->reason.empty();
}

Result<json::Value, json::WriteError> path_text(const std::filesystem::path& path) {
  return json::write_path_text(path);
}

Result<json::Value, json::WriteError> material_source_identity(const std::array<std::uint64_t, 4>& numbers,
                                                                const std::vector<std::string>& texts,
                                                                const std::filesystem::path& path,
                                                                std::uint64_t number,
                                                                const std::optional<FileStamp>& stamp) {
  json::Array identity;
  identity.reserve(8);
  for (std::uint64_t n : numbers) identity.emplace_back(n);
  TELVO_TRY(json::Value text_list, json::to_value(texts));
  identity.push_back(std::move(text_list));
  TELVO_TRY(json::Value path_value, path_text(path));
  identity.push_back(std::move(path_value));
  identity.emplace_back(number);
  TELVO_TRY(json::Value stamp_value, json::to_value(stamp));
  identity.push_back(std::move(stamp_value));
  return json::WriteResult(std::move(identity));
}

std::vector<std::string> product_ids_from_keys(const std::vector<std::string>& product_keys) {
  constexpr std::string_view kPrefix = "booth:";
  std::vector<std::string> ids;
  for (const std::string& key : product_keys) {
    if (key.starts_with(kPrefix)) ids.push_back(key.substr(kPrefix.size()));
  }
  return ids;
}

std::map<std::string, std::string> locked_package_versions(const json::Value& locked) {
  std::map<std::string, std::string> versions;
  if (!locked.is_object()) return versions;
  for (const json::Member& m : locked.as_object()) {
    const json::Value* version = m.value.get("version");
    if (version != nullptr && version->is_string()) versions.insert_or_assign(m.key, version->as_string());
  }
  return versions;
}

std::vector<std::string> folders_below_assets(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    std::string_view candidate = path;
    for (;;) {
      if (candidate != "Assets" && (candidate.starts_with("Assets/"))) out.emplace_back(candidate);
      const std::size_t slash = candidate.rfind('/');
      if (slash == std::string_view::npos) break;
      candidate = candidate.substr(0, slash);
    }
  }
  return out;
}

std::set<std::string> preview_names(const std::vector<std::string>& preview_paths) {
  std::set<std::string> names;
  for (const std::string& path : preview_paths) {
    const std::size_t first = path.find('/');
    if (first == std::string::npos) continue;
    const std::size_t second = path.find('/', first + 1);
    if (second == std::string::npos) continue;
    const std::size_t third = path.find('/', second + 1);
    names.insert(path.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
  }
  return names;
}

std::string bridge_failure_text(const std::vector<orchestrator::Diagnostic>& diagnostics) {
  std::string text;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i > 0) text += '\n';
    text += diagnostics[i].message;
  }
  return text;
}

std::vector<std::string> run_source_names(const std::vector<orchestrator::PreparedSource>& sources) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sources.size() && i < 3; ++i) names.push_back(sources[i].name);
  return names;
}

std::set<std::string> warehouse_items_to_look_up(const std::vector<MaterialImportItem>& items) {
  std::set<std::string> ids;
  for (const MaterialImportItem& item : items) ids.insert(item.copy.warehouse_item_id);
  return ids;
}

std::vector<std::string> download_labels(const std::vector<std::pair<std::int64_t, std::string>>& downloadables) {
  std::vector<std::string> labels;
  labels.reserve(downloadables.size());
  for (const auto& d : downloadables) labels.push_back(d.second);
  return labels;
}

std::map<std::string, std::string> imported_material_map(const std::vector<MaterialImportItem>& items) {
  std::map<std::string, std::string> imported;
  for (const MaterialImportItem& item : items) {
    if (!item.import_location) continue;
    const std::string& copy_id = item.copy.copy_id;
    const std::size_t dash = copy_id.rfind('-');
    std::string value = dash == std::string::npos ? std::string() : copy_id.substr(0, dash);
    value += '/';
    std::string location = *item.import_location;
    std::replace(location.begin(), location.end(), '\\', '/');
    value += location;
    imported.insert_or_assign(item.copy.warehouse_item_id, std::move(value));
  }
  return imported;
}

std::set<std::size_t> merge_known_package_indices(const std::vector<std::size_t>& first,
                                                  const std::vector<std::size_t>& second) {
  std::set<std::size_t> merged(first.begin(), first.end());
  merged.insert(second.begin(), second.end());
  return merged;
}

std::vector<std::pair<std::string, std::optional<std::string>>> package_requests(
    const std::map<std::string, std::optional<std::string>>& configured) {
  return {configured.begin(), configured.end()};
}

void filter_material_import_items(std::vector<MaterialImportItem>& items,
                                  const std::set<std::pair<std::string, std::string>>& excluded_members) {
  constexpr std::string_view kExpanded = "expanded/";
  std::erase_if(items, [&](const MaterialImportItem& item) {
    const std::string& path = item.copy.relative_path;
    if (item.import_location || !path.starts_with(kExpanded)) return false;
    return excluded_members.contains({item.copy.warehouse_item_id, path.substr(kExpanded.size())});
  });
}

}  // namespace telvo::kelm
