#include "orchestrator/kelm_fits/fit_files.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "core/unicode_text.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFitIdPrefix = "fit-";
constexpr std::size_t kMaxFitIdBytes = 76;
constexpr std::size_t kMaxFitNameChars = 80;
// A saved fit holds at most 2048 objects; far below this.
constexpr std::uint64_t kMaxFitFileBytes = 64ULL << 20;

template <typename Record>
Result<void, core::AppErrorV1> write_fit_document(const fs::path& target, const Record& record) {
  if (auto made = core::ensure_directories_flushed(target.parent_path()); !made) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(made).error()));
  }
  auto value = json::to_value(record);
  if (!value) return unexpected(build_kelm_store_failed_from_json_error(std::move(value).error()));
  fs::path pending = target;
  pending.replace_extension(".pending");
  return replace_store_file(pending, target, json::to_pretty_string(*value));
}

}  // namespace

bool is_valid_fit_id(std::string_view fit_id) {
  if (fit_id.size() <= kFitIdPrefix.size() || fit_id.size() > kMaxFitIdBytes) return false;
  if (fit_id.substr(0, kFitIdPrefix.size()) != kFitIdPrefix) return false;
  return std::all_of(fit_id.begin() + static_cast<std::ptrdiff_t>(kFitIdPrefix.size()), fit_id.end(), core::is_id_char);
}

std::optional<fs::path> stored_fit_path(const fs::path& store_root, std::string_view fit_id) {
  if (!is_valid_fit_id(fit_id)) return std::nullopt;
  return store_root / "fits" / core::path_from_utf8(std::string(fit_id) + ".json");
}

Result<void, core::AppErrorV1> write_stored_fit_file(const fs::path& store_root, const StoredFit& fit) {
  auto path = stored_fit_path(store_root, fit.fit_id);
  if (!path) return unexpected(build_kelm_production_error(kelm_codes::fit_invalid, "Invalid fit identity."));
  TELVO_TRY_VOID(kelm_store_folder(store_root, "fits"));
  return write_fit_document(*path, fit);
}

Result<void, core::AppErrorV1> write_fit_baseline_file(const fs::path& path, const FitBaseline& baseline) {
  return write_fit_document(path, baseline);
}

Result<void, core::AppErrorV1> write_fit_changes_file(const fs::path& path, const FitChangesFile& changes) {
  return write_fit_document(path, changes);
}

std::vector<StoredFit> list_stored_fits(const fs::path& store_root) {
  std::vector<StoredFit> fits;
  auto checked = kelm_store_folder(store_root, "fits");
  if (!checked) return fits;
  const fs::path& folder = *checked;
  auto entries = core::list_directory(folder);
  if (!entries) return fits;
  for (const core::DirectoryEntry& entry : *entries) {
    const std::string_view name = entry.name;
    if (!name.starts_with(kFitIdPrefix) || !name.ends_with(".json") || !core::is_valid_utf8(name)) continue;
    auto bytes = core::read_file(folder / entry.file_name, kMaxFitFileBytes);
    if (!bytes) continue;
    auto fit = deserialize_stored_fit(*bytes);
    if (!fit) continue;
    fits.push_back(std::move(*fit));
  }
  // std::string's operator< compares bytes and puts a prefix first: reversed, the longer id wins.
  std::sort(fits.begin(), fits.end(), [](const StoredFit& a, const StoredFit& b) { return a.fit_id > b.fit_id; });
  return fits;
}

std::string compute_fit_changes_digest(std::string_view run_id, std::string_view source_id,
                                       const GarmentFitChanges& changes) {
  json::Object document;
  document.insert("binding", json::Value("telvo.kelm-fit-changes.v1"));
  json::Array missing;
  for (const std::string& path : changes.missing) missing.push_back(json::Value(path));
  document.insert("missing", json::Value(std::move(missing)));
  json::Array moved;
  for (const FitObject& object : changes.moved) {
    moved.push_back(core::cant_fail(json::to_value(object), "a fit object always writes"));
  }
  document.insert("moved", json::Value(std::move(moved)));
  document.insert("runId", json::Value(std::string(run_id)));
  document.insert("sourceId", json::Value(std::string(source_id)));
  return hex_lower(sha256_digest_bytes(encode_json_value_compact(json::Value(std::move(document)))));
}

bool is_valid_fit_name(std::string_view name) {
  if (!core::is_valid_utf8(name)) return false;
  std::size_t count = 0;
  bool has_visible = false;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_code_point(name, i);
    if (++count > kMaxFitNameChars) return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (!core::is_unicode_white_space(c)) has_visible = true;
  }
  return count >= 1 && has_visible;
}

std::optional<std::string> normalize_tick_timestamp(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  const std::size_t point = text.find('.');
  const std::string_view date_time = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (date_time.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !core::is_digit(date_time[i]) : date_time[i] != kShape[i]) return std::nullopt;
  }
  if (!std::all_of(fraction.begin(), fraction.end(), core::is_digit)) return std::nullopt;
  std::string result(date_time);
  result += '.';
  result += fraction;
  if (fraction.size() < 7) result.append(7 - fraction.size(), '0');
  result += 'Z';
  return result;
}

}  // namespace telvo::orchestrator
