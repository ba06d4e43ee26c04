#include "orchestrator/documents/ids_and_digests.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file.hpp"
#include "core/sha256.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "orchestrator/project_draft_records.hpp"
#include "platform/process_info.hpp"

namespace telvo::orchestrator {

namespace {

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

std::string new_uuid_v7_text() {
  const std::uint64_t millis = unix_millis_now();
  const std::uint64_t counter = next_draft_counter();
  // Read once: the process never forks without starting another program.
  static const auto process_id = static_cast<std::uint32_t>(platform::current_process_id());
  return format_draft_id(millis, counter, process_id);
}

std::string json_sha256_digest(const json::Value& value, bool with_prefix) {
  const std::string text = json::to_compact_string(value);
  return with_prefix ? core::sha256_content_hash(text) : core::sha256_hex(text);
}

std::string compute_plan_hash(const json::Value& plan) {
  if (!plan.is_object()) return json_sha256_digest(plan);
  // The members in the order the two swap-removals leave them, written without copying the plan.
  const json::Object& object = plan.as_object();
  std::vector<const json::Member*> kept;
  kept.reserve(object.size());
  for (const json::Member& member : object) kept.push_back(&member);
  for (const std::string_view removed : {std::string_view("status"), std::string_view("planHash")}) {
    const auto found = std::find_if(kept.begin(), kept.end(), [removed](const json::Member* m) { return m->key == removed; });
    if (found == kept.end()) continue;
    *found = kept.back();
    kept.pop_back();
  }
  std::string text;
  text.reserve(json::compact_size_hint(plan));
  text.push_back('{');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) text.push_back(',');
    json::write_json_string(kept[i]->key, text);
    text.push_back(':');
    json::write_json_value(kept[i]->value, text);
  }
  text.push_back('}');
  return core::sha256_content_hash(text);
}

std::string normalize_windows_path_text(std::string_view text) {
  std::string out;
  if (text.starts_with("\\\\?\\UNC\\")) {
    out = "\\\\";
    out.append(text.substr(8));
  } else if (text.starts_with("\\\\?\\")) {
    out.assign(text.substr(4));
  } else {
    out.assign(text);
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (out.size() > 3) {
    while (!out.empty() && out.back() == '\\') out.pop_back();
  }
  return out;
}

Result<std::vector<FingerprintPathEntry>, core::IoError> collect_normalized_path_texts(
    const std::filesystem::path& project_root, std::vector<std::filesystem::path> relative_paths) {
  std::vector<FingerprintPathEntry> entries;
  entries.reserve(relative_paths.size());
  for (std::filesystem::path& relative : relative_paths) {
    TELVO_TRY(const core::FileStatus facts, core::file_status(project_root / relative));
    FingerprintPathEntry entry;
    entry.path = core::path_utf8_lossy(relative);
    for (char& c : entry.path) {
      if (c == '\\') c = '/';
    }
    entry.size = facts.size;
    // Times before 1601 do not occur on real files; they are held at the start of the range.
    std::int64_t ticks = facts.modified.seconds * 10'000'000 + facts.modified.nanoseconds / 100 + kFileTimeEpochOffset;
    if (ticks < 0) ticks = 0;
    const auto file_time = static_cast<std::uint64_t>(ticks);
    entry.modified_low = static_cast<std::uint32_t>(file_time & 0xffffffffULL);
    entry.modified_high = static_cast<std::uint32_t>(file_time >> 32);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace telvo::orchestrator
