// The point reads' last answers and the WAL-index header they are checked by
// (sqlite_task_store_point_reads.hpp).
#include "core/hot_path.hpp"
#include "orchestrator/tasks/sqlite_task_store_point_reads.hpp"

#include <sqlite3.h>

#include <cstring>

#include "core/ascii.hpp"
#include "core/sqlite_readers.hpp"

namespace telvo::orchestrator {

namespace {

// SQLite's size of a shared-memory region, which every map of it names.
constexpr int kWalIndexRegionBytes = 32768;
// The header's isInit byte: iVersion, an unused word and iChange come first.
constexpr std::size_t kIsInitOffset = 12;

// One copy, word by word through the volatile region: another connection may write it meanwhile.
void copy_header(const volatile std::uint32_t* words, WalIndexHeader& out) {
  std::array<std::uint32_t, sizeof(WalIndexHeader) / sizeof(std::uint32_t)> copied{};
  for (std::size_t i = 0; i < copied.size(); ++i) copied[i] = words[i];
  static_assert(sizeof(copied) == sizeof(WalIndexHeader));
  std::memcpy(out.data(), copied.data(), out.size());
}

}  // namespace

std::optional<WalIndexCopies> read_wal_index_copies(const core::Connection& db) {
  return read_wal_index_copies(db.main_database_file());
}

TELVO_HOT std::optional<WalIndexCopies> read_wal_index_copies(sqlite3_file* file) {
  if (file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2) return std::nullopt;
  const sqlite3_io_methods& methods = *file->pMethods;
  if (methods.xShmMap == nullptr || methods.xShmBarrier == nullptr) return std::nullopt;
  volatile void* region = nullptr;
  // Region 0 without extending it: an existing mapping only.
  if (methods.xShmMap(file, 0, kWalIndexRegionBytes, 0, &region) != SQLITE_OK || region == nullptr) {
    return std::nullopt;
  }
  const auto* words = static_cast<const volatile std::uint32_t*>(region);
  constexpr std::size_t kWordsPerCopy = sizeof(WalIndexHeader) / sizeof(std::uint32_t);
  WalIndexCopies copies;
  // In SQLite's own order: a writer changes the second copy first, the first after a barrier.
  methods.xShmBarrier(file);
  copy_header(words, copies.first);
  methods.xShmBarrier(file);
  copy_header(words + kWordsPerCopy, copies.second);
  return copies;
}

TELVO_HOT std::optional<WalIndexHeader> settled_wal_index_header(const WalIndexCopies& copies) {
  if (copies.first != copies.second || copies.first[kIsInitOffset] == 0) return std::nullopt;
  return copies.first;
}

core::SqliteResult<bool> keeps_wal_index_in_shared_memory(core::Connection& db) {
  TELVO_TRY(bool write_ahead_log, core::uses_write_ahead_log(db));
  if (!write_ahead_log) return false;
  TELVO_TRY(std::optional<std::string> locking, db.pragma("locking_mode"));
  return locking && core::ascii_iequals(*locking, "normal");
}

TELVO_HOT const std::optional<StoredTask>* PointReadAnswers::find(std::string_view task_id,
                                                                  const WalIndexHeader& header) const {
  for (const Entry& entry : entries_) {
    if (entry.used && entry.task_id == task_id && entry.header == header) return &entry.answer;
  }
  return nullptr;
}

void PointReadAnswers::keep(std::string_view task_id, const WalIndexHeader& header,
                            const std::optional<StoredTask>& answer) {
  Entry* slot = nullptr;
  for (Entry& entry : entries_) {
    if (entry.used && entry.task_id == task_id) slot = &entry;
  }
  if (slot == nullptr) {
    slot = &entries_[next_];
    next_ = (next_ + 1) % entries_.size();
  }
  slot->task_id.assign(task_id);
  slot->header = header;
  slot->answer = answer;
  slot->used = true;
}

void PointReadAnswers::forget() {
  for (Entry& entry : entries_) entry = Entry{};
  next_ = 0;
}

}  // namespace telvo::orchestrator
