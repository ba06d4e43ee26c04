// Helpers the acquisition side shares when it takes files in: the policy check that decides
// whether a downloaded or imported file may become a library artifact, the guarded removal of
// scratch directories, and two helpers over library rows. File digests and their hex text are
// core's (core/sha256.hpp, core/encoding.hpp).
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvo::json {
class Value;
}

namespace telvo::acquisition {

struct ArtifactInspectionPolicy {
  std::vector<std::string> allowed_extensions;  // lower case, without the leading point
  std::uint64_t max_size_bytes = 0;
};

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

// The value a map keyed by text holds for a row's key text; none when the key is absent.
template <typename Map, typename Key>
std::optional<typename Map::mapped_type> row_key_lookup(const Map& values, const Key& key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace telvo::acquisition
