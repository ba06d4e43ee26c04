#include "project_manager/vpm/change_preview.hpp"

#include <algorithm>

#include "core/fnv1a.hpp"
#include "core/json_write.hpp"

namespace telvo::project_manager {
namespace {

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array a;
  for (const auto& t : texts) a.emplace_back(t);
  return a;
}

json::Value nullable(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

PendingSummary summarize_pending_changes(const vpm::ChangeSet& changes) {
  PendingSummary s;
  for (const auto& [id, change] : changes.packages) {
    if (!change.install)
      s.items.push_back(ChangeItemV1{"remove", id, std::nullopt, std::string(vpm::format_remove_reason(change.reason))});
    else if (change.package)
      s.items.push_back(ChangeItemV1{"install", id, change.package->version.to_string(), std::nullopt});
    else
      s.items.push_back(ChangeItemV1{"install", id, std::nullopt, std::nullopt});
  }
  std::stable_sort(s.items.begin(), s.items.end(), [](const auto& a, const auto& b) { return a.package_id < b.package_id; });
  for (const auto& [id, holders] : changes.conflicts) s.conflicts.push_back(id);
  for (const auto& [path, owner] : changes.legacy_files) s.legacy_files.push_back(path);
  for (const auto& [path, owner] : changes.legacy_folders) s.legacy_folders.push_back(path);
  std::stable_sort(s.conflicts.begin(), s.conflicts.end());
  std::stable_sort(s.legacy_files.begin(), s.legacy_files.end());
  std::stable_sort(s.legacy_folders.begin(), s.legacy_folders.end());
  return s;
}

json::Value serialize_change_item_v1(const ChangeItemV1& item) {
  json::Object o;
  o.set("kind", item.kind);
  o.set("packageId", item.package_id);
  o.set("version", nullable(item.version));
  o.set("reason", nullable(item.reason));
  return o;
}

std::string compute_preview_digest(const std::vector<ChangeItemV1>& items, const std::vector<std::string>& conflicts,
                                   const std::vector<std::string>& legacy_files,
                                   const std::vector<std::string>& legacy_folders) {
  json::Array item_values;
  for (const auto& i : items) item_values.push_back(serialize_change_item_v1(i));
  json::Object o;
  o.set("items", std::move(item_values));
  o.set("conflicts", text_array(conflicts));
  o.set("legacyFiles", text_array(legacy_files));
  o.set("legacyFolders", text_array(legacy_folders));
  return core::format_fnv1a64_hex(json::to_compact_string(o));
}

ChangePreviewV1 preview_of(PendingSummary s) {
  ChangePreviewV1 p;
  p.digest = compute_preview_digest(s.items, s.conflicts, s.legacy_files, s.legacy_folders);
  p.destructive = !s.conflicts.empty() || !s.legacy_files.empty() || !s.legacy_folders.empty();
  p.items = std::move(s.items);
  p.conflicts = std::move(s.conflicts);
  p.remove_legacy_files = std::move(s.legacy_files);
  p.remove_legacy_folders = std::move(s.legacy_folders);
  return p;
}

json::Value apply_result(std::string_view member, const std::vector<ChangeItemV1>& items) {
  json::Array applied;
  for (const auto& i : items) applied.push_back(serialize_change_item_v1(i));
  json::Object o;
  o.set(std::string(member), std::move(applied));
  return o;
}

}  // namespace telvo::project_manager
