#include "acquisition/library_views/removal_overlap.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "acquisition/library_views/removal_paths.hpp"
#include "acquisition/records/removal_records.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/utf16.hpp"

namespace telvo::acquisition {

Result<bool, std::string> check_download_removal_overlap(std::string_view plan_text,
                                                         std::span<const std::string> copy_ids,
                                                         std::string_view product_id,
                                                         bdl_store::BdlStore& library) {
  auto plan = decode_removal_plan_json(plan_text);
  if (!plan) return unexpected(std::string("store_failed"));
  auto copies = bdl_store::list_library_copies(library);
  if (!copies) return unexpected(std::string("store_failed"));

  const std::unordered_set<std::string_view> wanted(copy_ids.begin(), copy_ids.end());
  std::vector<std::filesystem::path> keys;
  for (const auto& row : *copies) {
    if (wanted.contains(row.copy.copy_id())) keys.push_back(removal_path_key(core::path_from_utf8(row.copy.stored_path())));
  }

  for (const auto& file : plan->files) {
    if (std::ranges::find(file.product_ids, product_id) != file.product_ids.end()) return true;
    if (!wanted.empty() &&
        (wanted.contains(file.copy_id) ||
         std::ranges::any_of(file.affected_copy_ids,
                             [&](const std::string& id) { return wanted.contains(id); }))) {
      return true;
    }
    if (!keys.empty()) {
      const std::filesystem::path key = removal_path_key(core::path_from_utf8(file.stored_path));
      if (std::ranges::find(keys, key) != keys.end()) return true;
    }
  }
  return false;
}

}  // namespace telvo::acquisition
