#include "kelm/unity_adapter/kelm_production_adapter.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/ascii.hpp"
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
  return text.size() == 64 && std::all_of(text.begin(), text.end(), core::is_lower_hex_digit);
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

}  // namespace telvo::kelm
