#include "acquisition/common/artifact_inspection.hpp"

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/json_value.hpp"
#include "core/time.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

std::optional<std::string> artifact_rejection_reason(const ArtifactInspectionPolicy& policy,
                                                     const std::optional<std::string>& file_name,
                                                     const fs::path& path, std::uint64_t size) {
  if (size > policy.max_size_bytes) {
    return "size " + std::to_string(size) + " exceeds the allowed maximum " +
           std::to_string(policy.max_size_bytes);
  }
  const fs::path source = file_name ? core::path_from_utf8(*file_name) : path;
  const fs::path name = source.filename();
  const std::string text = core::path_utf8_lossy(name);
  // std::filesystem gives ".zip" no extension and ".." none, as the rule wants.
  const std::optional<std::string> dotted = name.has_extension() ? core::path_utf8(name.extension()) : ".";
  const bool has_one = !text.empty() && text != ".." && text != "." && name.has_extension();
  if (!has_one || !dotted) {
    return std::string("file name carries no extension to allow-list");
  }
  const std::string lowered = core::ascii_lower(dotted->substr(1));
  for (const std::string& allowed : policy.allowed_extensions) {
    if (lowered == allowed) return std::nullopt;
  }
  return "extension \"." + lowered + "\" is not in the allowed list";
}

void remove_guarded_dir(const fs::path& directory, const fs::path& root) {
  const auto status = core::link_status(directory);
  if (!status || status->type != core::EntryType::Directory) return;
  const auto canonical = core::canonical_path(directory);
  if (!canonical || !core::path_within_by_components(*canonical, root)) return;
  (void)core::remove_tree_no_follow(*canonical);
}

std::optional<std::pair<std::int64_t, std::string>> row_product_id(
    const json::Value& row, const std::map<std::string, std::optional<std::string>>& first_seen) {
  if (!row.is_object()) return std::nullopt;
  const json::Value* product = row.as_object().find("product");
  if (product == nullptr || !product->is_object()) return std::nullopt;
  const json::Value* id = product->as_object().find("productId");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const auto found = first_seen.find(id->as_string());
  if (found == first_seen.end() || !found->second) return std::nullopt;
  const auto millis = core::parse_utc_timestamp_ms(*found->second);
  if (!millis) return std::nullopt;
  return std::pair{*millis, id->as_string()};
}

}  // namespace telvo::acquisition
