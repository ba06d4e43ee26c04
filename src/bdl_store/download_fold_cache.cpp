#include "bdl_store/download_fold_cache.hpp"

#include <utility>

namespace telvo::bdl_store {

const CachedDownloadFold* DownloadFoldCache::find(std::string_view download_id) const {
  const auto found = entries_.find(download_id);
  return found == entries_.end() ? nullptr : &found->second;
}

void DownloadFoldCache::put(CachedDownloadFold entry) {
  const auto found = entries_.find(std::string_view(entry.fold.download_id));
  if (found != entries_.end()) {
    found->second = std::move(entry);
    return;
  }
  if (entries_.size() >= kCapacity) entries_.clear();
  std::string key = entry.fold.download_id;
  entries_.emplace(std::move(key), std::move(entry));
}

void DownloadFoldCache::forget(std::string_view download_id) {
  const auto found = entries_.find(download_id);
  if (found != entries_.end()) entries_.erase(found);
}

}  // namespace telvo::bdl_store
