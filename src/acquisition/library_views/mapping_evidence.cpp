#include "acquisition/library_views/mapping_evidence.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <functional>

#include "core/ascii.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyView;

bool is_original_copy(const LibraryCopyView& copy) { return copy.role == bdl_store::CopyRole::Original; }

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

ProductsById products_by_id(std::span<const bdl_store::ListedProduct> products) {
  ProductsById by_id(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    const auto [entry, added] = by_id.try_emplace(products[i].product_id, i);
    if (!added) entry->second = i;  // the last of an id
  }
  return by_id;
}

namespace {

ProductKey product_key(std::string_view key, std::string_view product_id) {
  return {std::hash<std::string_view>{}(key), key, product_id};
}

// A bucket's order: by hash, then by key where two hashes meet.
bool key_less(const ProductKey& a, const ProductKey& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
}

}  // namespace

ProductKeyTable::ProductKeyTable(std::span<const ProductKey> keys)
    : entries_(keys.size()), starts_(std::bit_ceil(std::max<std::size_t>(keys.size(), 1)) + 1) {
  const std::size_t mask = starts_.size() - 2;
  for (const ProductKey& key : keys) ++starts_[(key.hash & mask) + 1];
  for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (const ProductKey& key : keys) entries_[next[key.hash & mask]++] = key;
  for (std::size_t b = 0; b + 1 < starts_.size(); ++b) {
    std::sort(entries_.begin() + starts_[b], entries_.begin() + starts_[b + 1], key_less);
  }
}

std::span<const ProductKey> ProductKeyTable::named(std::string_view key) const {
  if (starts_.empty()) return {};
  const ProductKey wanted = product_key(key, {});
  const std::size_t bucket = wanted.hash & (starts_.size() - 2);
  const auto first = entries_.begin() + starts_[bucket];
  const auto last = entries_.begin() + starts_[bucket + 1];
  const auto [from, to] = std::equal_range(first, last, wanted, key_less);
  return {from, to};
}

ProductMatchIndex build_product_match_index(std::span<const bdl_store::ListedProduct> products) {
  ProductMatchIndex index;
  index.by_id = products_by_id(products);
  index.booth_ids.reserve(products.size());
  {
    core::LargeVector<ProductKey> numbers;
    numbers.reserve(products.size());
    for (const auto& product : products) {
      const std::string_view id = product.product_id;
      if (id.starts_with("booth:")) {
        index.booth_ids.push_back(id);
        const std::string_view number = id.substr(6);
        if (number.size() >= 5) numbers.push_back(product_key(number, id));
      } else {
        index.other_ids.push_back(id);
      }
    }
    index.by_number = ProductKeyTable(numbers);
  }
  // The keys of one table go before the next is made: a large catalog's index peaks lower. The
  // titles' ends in title_text, by product position: the views are taken once it no longer grows.
  struct TitleEnd {
    std::uint32_t end;
    std::uint32_t product;
  };
  std::vector<TitleEnd> title_ends;
  core::SearchTextBuffer search_text;  // one buffer for every title
  std::size_t title_bytes = 0;         // room for them as read: the normalized ones are mostly as long
  for (const auto& product : products) title_bytes += product.title ? (*product.title).size() : 0;
  index.title_text.reserve(title_bytes);
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (!products[i].title) continue;
    const std::string_view title = search_text.normalize(*products[i].title);
    index.title_text.insert(index.title_text.end(), title.begin(), title.end());
    title_ends.push_back({static_cast<std::uint32_t>(index.title_text.size()), static_cast<std::uint32_t>(i)});
  }
  core::LargeVector<ProductKey> titles;
  titles.reserve(title_ends.size());
  std::size_t start = 0;
  for (const TitleEnd& end : title_ends) {
    titles.push_back(product_key(std::string_view(index.title_text.data() + start, end.end - start),
                                 products[end.product].product_id));
    start = end.end;
  }
  title_ends = std::vector<TitleEnd>();  // `{}` would keep its room
  index.by_title = ProductKeyTable(titles);
  return index;
}

std::optional<MappingEvidence> match_booth_product(
    std::string_view display_name, std::span<const LibraryCopyView* const> copies,
    const ProductMatchIndex& index,
    const ProductDigests& product_digests,
    const std::optional<std::string>& metadata_product_id) {
  const ProductDigestsOf digests_of =
      [&](std::string_view product_id) -> std::optional<std::span<const std::string_view>> {
    const auto digests = product_digests.find(std::string(product_id));
    if (digests == product_digests.end()) return std::nullopt;
    return std::span<const std::string_view>(digests->second);
  };
  return match_booth_product(display_name, copies, index, digests_of, metadata_product_id);
}

std::optional<MappingEvidence> match_booth_product(std::string_view display_name,
                                                   std::span<const LibraryCopyView* const> copies,
                                                   const ProductMatchIndex& index, const ProductDigestsOf& digests_of,
                                                   const std::optional<std::string>& metadata_product_id) {
  std::optional<MappingEvidence> found;
  if (metadata_product_id && index.by_id.contains(*metadata_product_id)) {
    found = MappingEvidence{*metadata_product_id, "mapping", ""};
  }
  if (!found) {
    std::set<std::string_view> mapped;
    for (const LibraryCopyView* row : copies) {
      if (!is_original_copy(*row)) continue;
      for (const std::string_view product : row->product_ids) {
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
    for (const LibraryCopyView* row : copies) {
      if (is_original_copy(*row)) names.push_back(row->relative_path());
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
        while (end < name.size() && core::is_digit(name[end])) ++end;
        // Shorter runs name no product: every number in the table is five characters or longer.
        if (end - i >= 5) {
          for (const auto& hit : index.by_number.named(name.substr(i, end - i))) candidates.insert(hit.id);
        }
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
    // Each name's key is looked up as it is made: the same key twice adds the same ids again.
    core::SearchTextBuffer search_text;
    std::set<std::string_view> titled;
    const auto add_titled = [&](std::string_view name) {
      for (const auto& hit : index.by_title.named(search_text.normalize(name))) titled.insert(hit.id);
    };
    for (const std::string_view name : names) {
      add_titled(name);
      const std::string stem = file_stem(name);
      if (stem != name) add_titled(stem);  // a name without an extension is its stem
    }
    found = single(titled, "name");
    if (!found) return std::nullopt;
  }
  found->verification = "unverified";
  if (const std::optional<std::span<const std::string_view>> digests = digests_of(found->product_id)) {
    for (const LibraryCopyView* row : copies) {
      const std::string_view digest = row->artifact_sha256();
      if (is_original_copy(*row) && !std::ranges::binary_search(*digests, digest)) {
        found->verification = "different";
        break;
      }
    }
  }
  return found;
}

}  // namespace telvo::acquisition
