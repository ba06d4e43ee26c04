#include "acquisition/library_views/removal_paths.hpp"

#include <set>

#include "acquisition/records/removal_records.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace fs = std::filesystem;

namespace telvo::acquisition {
namespace {

// An entry id's bytes: those of core's ids, ".", and ":".
bool is_entry_id_char(char c) { return core::is_id_char(c) || c == '.' || c == ':'; }

bool is_entry_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (!is_entry_id_char(c)) return false;
  }
  return true;
}

}  // namespace

bool removal_target_is_valid(const RemovalTarget& target) {
  if (target.kind == "entry") return is_entry_id(target.id);
  if (target.kind == "product") return bdl_store::is_booth_product_key(target.id);
  return false;
}

bool removal_copy_ids_are_valid(std::span<const std::string> copy_ids) {
  if (copy_ids.empty() || copy_ids.size() > 200) return false;
  std::set<std::string_view> seen;
  for (const auto& id : copy_ids) {
    if (!is_entry_id(id) || !seen.insert(id).second) return false;
  }
  return true;
}

fs::path removal_path_key(const fs::path& stored_path) {
  if (auto canonical = core::canonical_path(stored_path)) return std::move(*canonical);
  if (stored_path.has_parent_path() && stored_path.has_filename()) {
    if (auto parent = core::canonical_path(stored_path.parent_path())) {
      return *parent / core::path_from_utf8(core::ascii_upper(core::path_utf8_lossy(stored_path.filename())));
    }
  }
  return stored_path;
}

}  // namespace telvo::acquisition
