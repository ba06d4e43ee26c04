#include "platform/process_table.hpp"

#include <algorithm>

#include "core/path_compare.hpp"
#include "core/unicode_case.hpp"
#include "core/utf16.hpp"

namespace telvo::platform {
namespace {

std::string last_component(std::string_view text, bool windows_separators) {
  auto cut = windows_separators ? text.find_last_of("\\/") : text.rfind('/');
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

}  // namespace

bool is_named_one_of(std::string_view image_name, std::span<const std::string_view> lowercase_names) {
  if (image_name.empty()) return false;
  const std::string lower = core::to_full_lower_case(image_name);
  return std::find(lowercase_names.begin(), lowercase_names.end(), lower) != lowercase_names.end();
}

bool same_process(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.process_id == b.process_id && a.creation_time == b.creation_time &&
         core::paths_equal_by_components(core::path_from_utf8(a.image_path), core::path_from_utf8(b.image_path));
}

bool is_wine_loader(std::string_view exe_path) {
  const std::string name = last_component(exe_path, false);
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

std::string process_image_name(std::string_view exe_path, std::string_view argv0) {
  if (exe_path.empty() || is_wine_loader(exe_path)) return last_component(argv0, true);
  return last_component(exe_path, false);
}

Result<std::vector<ProcessIdentity>, OsError> ProcessTable::find_processes_named(
    std::span<const std::string_view> lowercase_names) const {
  auto entries = list_processes();
  if (!entries) return unexpected(entries.error());
  std::vector<ProcessIdentity> found;
  for (auto& entry : *entries) {
    if (is_named_one_of(entry.image_name, lowercase_names)) found.push_back(std::move(entry.identity));
  }
  return found;
}

Result<std::vector<ProcessName>, OsError> ProcessTable::list_process_names() const {
  TELVO_TRY(std::vector<ProcessEntry> entries, list_processes());
  std::vector<ProcessName> names;
  names.reserve(entries.size());
  for (ProcessEntry& entry : entries) names.push_back(ProcessName{entry.identity.process_id, std::move(entry.image_name)});
  return names;
}

Result<ProcessEntry, OsError> ProcessTable::read_process_entry(std::uint32_t pid) const {
  TELVO_TRY(std::vector<ProcessEntry> entries, list_processes());
  for (ProcessEntry& entry : entries) {
    if (entry.identity.process_id == pid) return std::move(entry);
  }
  return unexpected(no_such_process_error());
}

Result<std::vector<ProcessIdentity>, OsError> find_running_process(const ProcessTable& table,
                                                                   std::string_view lowercase_name) {
  const std::string_view names[] = {lowercase_name};
  return table.find_processes_named(names);
}

}  // namespace telvo::platform
