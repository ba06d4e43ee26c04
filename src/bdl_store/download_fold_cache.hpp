// Folded download histories kept beside the library database, so an append judges a new event
// against its download's state without refolding the whole history.
//
// An entry names the last event of the history it folds (in history order: attempt, then event
// id). Before an entry is used that event is read back; a history whose last event differs was
// written past the cache and is refolded. Touched only while the store's connection is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bdl_store/download_event_rules.hpp"
#include "core/text_keyed.hpp"

namespace telvo::bdl_store {

// The identity of a stored history's last event.
struct DownloadHistoryEnd {
  std::int64_t event_id = 0;  // 0: the history has no events
  std::uint32_t attempt = 0;
  DownloadEventKind kind = DownloadEventKind::Started;
  std::string occurred_at;
  friend bool operator==(const DownloadHistoryEnd&, const DownloadHistoryEnd&) = default;
};

struct CachedDownloadFold {
  DownloadFold fold;
  DownloadHistoryEnd end;
};

class DownloadFoldCache {
 public:
  // Downloads held at most; past it the cache starts over (folds are rebuilt on demand).
  static constexpr std::size_t kCapacity = 1024;

  const CachedDownloadFold* find(std::string_view download_id) const;
  void put(CachedDownloadFold entry);  // keyed by entry.fold.download_id
  void forget(std::string_view download_id);

 private:
  core::TextMap<CachedDownloadFold> entries_;
};

}  // namespace telvo::bdl_store
