// The plain SQLite baseline of the library database benchmarks: the same statements in the same
// transactions as the store, written directly against the C API with the inputs (JSON texts and
// search texts) prepared before timing, and without checks, mutex or record decoding layers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bdl_store/product_observations.hpp"

struct sqlite3;

namespace telvo::bench {

// What the plain program binds for one observation, computed ahead of the timed run.
struct PlainObservation {
  const bdl_store::ProductObservation* source = nullptr;
  std::string image_urls;
  std::string video_urls;
  std::string subproducts;
  std::string missing_fields;
  std::string search_text;
};

PlainObservation prepare_plain(const bdl_store::ProductObservation& observation);

struct PlainFilter {
  std::optional<std::string> text;
  std::optional<std::string> library_type;
  std::optional<int> availability;  // 0 available, 1 unavailable, 2 unknown
};

class PlainStore {
 public:
  explicit PlainStore(const std::string& path);  // creates the schema with the same migrations
  ~PlainStore();
  PlainStore(const PlainStore&) = delete;
  PlainStore& operator=(const PlainStore&) = delete;

  std::int64_t record(const PlainObservation& observation);
  // Returns the total; the page's summaries are decoded (image list and subproduct high).
  std::uint64_t list(const PlainFilter& filter, std::uint64_t limit, std::uint64_t offset,
                     std::size_t& decoded);
  std::vector<std::string> enrichment_queue(std::int64_t limit, const std::string& now);

  // The warehouse workload: the store's statements, rows read into plain structs.
  // Items and all copies with their artifacts, grouped by item; gives the number of cards.
  std::size_t warehouse_listing();
  // The adopted-items statement and the one pass over every history; a download counts as
  // completed when its last event is a completion whose file has the received size.
  std::size_t completed_listing();
  // The per-download item query of the straightforward listing (one scan per download).
  std::size_t adopted_items_of(const std::string& download_id);
  std::size_t copies_from_downloadable(std::int64_t downloadable_id);
  // Reads the download's history, then inserts one progress event, as an append does.
  std::size_t append_progress(const std::string& download_id, std::uint64_t received,
                              const std::string& occurred_at);
  std::size_t dependency_listing();

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;
};

}  // namespace telvo::bench
