// Helpers the acquisition side shares when it takes files in: the policy check that decides
// whether a downloaded or imported file may become a library artifact, the guarded removal of
// scratch directories, path containment by whole components, and a few helpers over library
// rows. File digests and their hex text are core's (core/sha256.hpp, core/encoding.hpp).
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bdl_store/warehouse_values.hpp"

namespace telvo::json {
class Value;
}
namespace telvo::bdl_store {
struct LibraryCopyRow;
}

namespace telvo::acquisition {

struct ArtifactInspectionPolicy {
  std::vector<std::string> allowed_extensions;  // lower case, without the leading point
  std::uint64_t max_size_bytes = 0;
};

// "unitypackage", "zip"; at most 8 GiB. Library downloads and warehouse imports use it.
ArtifactInspectionPolicy default_artifact_inspection_policy();

// None when the file may become an artifact, otherwise the reason. The extension comes from
// `file_name` when given, else from `path`.
std::optional<std::string> artifact_rejection_reason(const ArtifactInspectionPolicy& policy,
                                                     const std::optional<std::string>& file_name,
                                                     const std::filesystem::path& path,
                                                     std::uint64_t size);

// Removes the tree at `directory` only when it is a real directory (not a link) whose canonical
// form lies inside `root` (a canonical path); every failure is silent.
void remove_guarded_dir(const std::filesystem::path& directory, const std::filesystem::path& root);

// (milliseconds since 1970, product id) of a library row whose product.productId maps to a
// timestamp text that parses; none otherwise.
std::optional<std::pair<std::int64_t, std::string>> row_product_id(
    const json::Value& row, const std::map<std::string, std::optional<std::string>>& first_seen);

template <typename V>
std::optional<V> row_key_lookup(const std::map<std::string, V>& values, const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// The first row with that copy id, as its copy record.
std::optional<bdl_store::ArtifactCopy> copy_row_by_copy_id(
    const std::vector<bdl_store::LibraryCopyRow>& rows, std::string_view copy_id);

}  // namespace telvo::acquisition
