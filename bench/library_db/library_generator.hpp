// A seeded generator of a large BOOTH library for the library database benchmarks: products with
// Japanese descriptions of 2 to 4 KB, six images and three variations each, spread over the
// three libraries with a tenth of them in two, and a share lacking page facts so that the
// enrichment queue has work. The same seed always gives the same library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bdl_store/product_observations.hpp"

namespace telvo::bench {

struct LibrarySync {
  // One observation per product and library page that lists it, in sync order.
  std::vector<bdl_store::ProductObservation> observations;
  std::size_t products = 0;
};

LibrarySync generate_library(std::size_t products, std::uint64_t seed,
                             const std::string& observed_at);

}  // namespace telvo::bench

namespace telvo::bench {

// The large warehouse: items holding managed downloads (some expanded as archives, some with a
// generated VPM package), imported and adopted items, the download histories of every file
// (about twelve events each, a few with a second attempt, redirects, failures and unfinished
// ones), the stored files of completed downloads, downloadables, mappings and dependency
// observations. Written in bulk straight into a migrated library database file, the same rows for
// the same seed, so that the store and the plain program read identical data.
struct WarehouseShape {
  std::size_t managed_items = 25'000;   // one original each, bound to a downloadable
  std::size_t expanded_archives = 5'000;  // managed originals with members
  std::size_t members_per_archive = 12;
  std::size_t generated_packages = 10'000;  // in managed items
  std::size_t imported_items = 5'000;
  std::size_t adopted_items = 1'000;        // downloads adopted into plain items
  std::size_t downloads = 30'000;           // downloadable i + 1 for download i
  std::size_t products = 20'000;
  std::size_t dependency_observations = 40'000;
};

// `shape` with every count but the members per archive scaled by `f`, at least 1 each.
WarehouseShape scaled_shape(WarehouseShape shape, double f);

struct WarehouseLoad {
  std::size_t items = 0;
  std::size_t copies = 0;
  std::size_t events = 0;
  std::size_t completed_files = 0;  // files written for completed downloads
};

// Loads the workload into the database at `db_path` (already migrated). The stored files of
// completed downloads are written under `files_dir` when `write_files` is set (once for both
// databases, which name the same paths).
WarehouseLoad load_warehouse_workload(const std::string& db_path, const WarehouseShape& shape,
                                      std::uint64_t seed, const std::string& files_dir,
                                      bool write_files);

// "dl-000042" for download 42.
std::string bench_download_id(std::size_t index);

}  // namespace telvo::bench
