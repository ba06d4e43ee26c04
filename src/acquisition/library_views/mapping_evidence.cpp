#include "acquisition/library_views/mapping_evidence.hpp"

#include <algorithm>
#include <filesystem>

#include "core/unicode_text.hpp"
#include "core/utf16.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyRow;

bool is_original_copy(const LibraryCopyRow& row) { return row.copy.role == bdl_store::CopyRole::Original; }

std::optional<MappingEvidence> single(const std::set<std::string_view>& candidates, std::string basis) {
  if (candidates.size() != 1) return std::nullopt;
  return MappingEvidence{std::string(*candidates.begin()), std::move(basis), ""};
}

// The file name of the last component without its last extension; the whole name otherwise.
std::string file_stem(std::string_view name) {
  const std::filesystem::path path(core::path_from_utf8(name));
  std::string stem = core::path_utf8_lossy(path.stem());
  return stem.empty() ? std::string(name) : stem;
}

}  // namespace

std::string normalize_text_words(std::string_view text) {
  return core::normalize_search_text({text});
}

ProductMatchIndex build_product_match_index(std::span<const bdl_store::CatalogProductSummary> products) {
  ProductMatchIndex index;
  index.by_id.reserve(products.size());
  index.by_title.reserve(products.size());
  for (const auto& product : products) {
    const std::string_view id = product.product_id;
    index.by_id.insert_or_assign(id, &product);
    if (id.starts_with("booth:")) {
      index.booth_ids.push_back(id);
      const std::string_view number = id.substr(6);
      if (number.size() >= 5) index.by_number[number].push_back(id);
    } else {
      index.other_ids.push_back(id);
    }
    if (product.title) index.by_title[normalize_text_words(*product.title)].push_back(id);
  }
  return index;
}

std::optional<MappingEvidence> match_booth_product(
    std::string_view display_name, std::span<const LibraryCopyRow* const> copies,
    const ProductMatchIndex& index,
    const ProductDigests& product_digests,
    const std::optional<std::string>& metadata_product_id) {
  std::optional<MappingEvidence> found;
  if (metadata_product_id && index.by_id.contains(*metadata_product_id)) {
    found = MappingEvidence{*metadata_product_id, "mapping", ""};
  }
  if (!found) {
    std::set<std::string_view> mapped;
    for (const LibraryCopyRow* row : copies) {
      if (!is_original_copy(*row)) continue;
      for (const auto& product : row->product_ids) {
        if (index.by_id.contains(product)) mapped.insert(product);
      }
    }
    if (mapped.size() > 1) return std::nullopt;
    found = single(mapped, "mapping");
  }
  // Views: the name and the copies outlive this call, as do the index's ids.
  std::vector<std::string_view> names;
  if (!found) {
    names.push_back(display_name);
    for (const LibraryCopyRow* row : copies) {
      if (is_original_copy(*row)) names.push_back(row->copy.relative_path);
    }
    std::set<std::string_view> candidates;
    for (const std::string_view name : names) {
      std::size_t i = 0;
      while (i < name.size()) {
        if (name[i] < '0' || name[i] > '9') {
          ++i;
          continue;
        }
        std::size_t end = i;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        const auto hit = index.by_number.find(name.substr(i, end - i));
        if (hit != index.by_number.end()) candidates.insert(hit->second.begin(), hit->second.end());
        i = end;
      }
      if (name.find("booth:") != std::string::npos) {
        for (const auto& id : index.booth_ids) {
          if (name.find(id) != std::string::npos) candidates.insert(id);
        }
      }
      for (const auto& id : index.other_ids) {
        if (name.find(id) != std::string::npos) candidates.insert(id);
      }
    }
    if (candidates.size() > 1) return std::nullopt;
    found = single(candidates, "product_id");
  }
  if (!found) {
    std::set<std::string> keys;
    for (const std::string_view name : names) {
      keys.insert(normalize_text_words(name));
      keys.insert(normalize_text_words(file_stem(name)));
    }
    std::set<std::string_view> titled;
    for (const auto& key : keys) {
      const auto hit = index.by_title.find(key);
      if (hit != index.by_title.end()) titled.insert(hit->second.begin(), hit->second.end());
    }
    found = single(titled, "name");
    if (!found) return std::nullopt;
  }
  found->verification = "unverified";
  const auto digests = product_digests.find(found->product_id);
  if (digests != product_digests.end()) {
    for (const LibraryCopyRow* row : copies) {
      const std::string_view digest = row->copy.artifact_sha256;
      if (is_original_copy(*row) && !std::ranges::binary_search(digests->second, digest)) {
        found->verification = "different";
        break;
      }
    }
  }
  return found;
}

}  // namespace telvo::acquisition
