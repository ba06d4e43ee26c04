// Library database benchmark, two workloads, each beside a plain SQLite program that runs the
// same statements in the same run. Prints p50 and p95 per call and the totals of both.
//
// catalog: a seeded large library synchronised into the store (and the plain program, in the
// same transactions), then catalog list pages over every offset with each filter, and the
// enrichment queue.
// warehouse: 100,000 copies over 31,000 items, 30,000 downloads of about 12 events each and
// 40,000 dependency observations loaded in bulk into both files; then the warehouse listing, the
// completed-downloads listing, the copies of 100 random downloadables, one download with 5,000
// progress events appended through the download-event rules, and the dependency listing. The
// completed listing and the copy search are also measured in their per-download / per-copy form
// (on a sample, extrapolated) to show what the set-based statements save.
// appends: only the 5,000 progress appends of one download, on empty databases.
// A smoke run: 30 products, a five-hundredth of the warehouse, 50 appends, one to five calls of
// each scenario.
//
//   bench_library_db [--workload all|catalog|warehouse|appends] [--products N] [--seed S] [--dir PATH]
//                    [--keep 1]   (leave the databases in PATH for inspection)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_enrichment.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/completed_downloads.hpp"
#include "bdl_store/dependency_observations.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bench_smoke.hpp"
#include "core/sqlite.hpp"
#include "library_generator.hpp"
#include "plain_sqlite.hpp"

namespace telvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Samples {
  std::vector<double> ms;
  void add(Clock::duration d) {
    ms.push_back(std::chrono::duration<double, std::milli>(d).count());
  }
  double total() const {
    double sum = 0;
    for (double v : ms) sum += v;
    return sum;
  }
  double percentile(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
  }
};

template <typename F>
void timed(Samples& samples, F&& f) {
  const auto start = Clock::now();
  f();
  samples.add(Clock::now() - start);
}

void report(const std::string& name, const Samples& store, const Samples& plain) {
  std::printf("%-34s %7zu  %9.3f %9.3f  %9.3f %9.3f  %10.1f %10.1f  %5.2f\n", name.c_str(),
              store.ms.size(), store.percentile(0.5), store.percentile(0.95), plain.percentile(0.5),
              plain.percentile(0.95), store.total(), plain.total(),
              plain.total() > 0 ? store.total() / plain.total() : 0.0);
  std::fflush(stdout);
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

std::uintmax_t db_size(const std::filesystem::path& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  const auto wal = std::filesystem::path(path.string() + "-wal");
  if (std::filesystem::exists(wal)) size += std::filesystem::file_size(wal, ec);
  return size;
}

struct ListConfig {
  std::string name;
  bdl_store::CatalogListQuery query;
  PlainFilter plain;
};

void print_header() {
  std::printf("\n%-34s %7s  %9s %9s  %9s %9s  %10s %10s  %5s\n", "scenario (ms)", "calls",
              "store p50", "p95", "plain p50", "p95", "store tot", "plain tot", "ratio");
}

void run_catalog(const std::filesystem::path& dir, std::size_t products, std::uint64_t seed) {
  std::filesystem::create_directories(dir / "plain");

  std::printf("generating %zu products (seed %llu)...\n", products,
              static_cast<unsigned long long>(seed));
  LibrarySync first = generate_library(products, seed, "2026-01-01T00:00:00.000Z");
  LibrarySync again = generate_library(products, seed, "2026-02-01T00:00:00.000Z");
  std::vector<PlainObservation> plain_first;
  std::vector<PlainObservation> plain_again;
  for (const auto& o : first.observations) plain_first.push_back(prepare_plain(o));
  for (const auto& o : again.observations) plain_again.push_back(prepare_plain(o));
  std::printf("%zu observations per sync (%zu products, %zu listed in two libraries)\n",
              first.observations.size(), products, first.observations.size() - products);

  auto opened = bdl_store::open_bdl_store(dir / "store" / "bdl.db");
  if (!opened) die(opened.error().to_string());
  bdl_store::BdlStore& store = **opened;
  PlainStore plain((dir / "plain" / "bdl.db").string());

  print_header();

  // The two programs take turns observation by observation, so that both meet the same disk.
  auto sync = [&](const LibrarySync& sync, const std::vector<PlainObservation>& plain_sync,
                  const std::string& name) {
    Samples ours;
    Samples theirs;
    for (std::size_t i = 0; i < sync.observations.size(); ++i) {
      timed(ours, [&] {
        auto revision = bdl_store::record_product_observation(store, sync.observations[i]);
        if (!revision) die(revision.error().to_string());
        benchmark::DoNotOptimize(*revision);
      });
      timed(theirs, [&] { benchmark::DoNotOptimize(plain.record(plain_sync[i])); });
    }
    report(name, ours, theirs);
  };
  sync(first, plain_first, "first sync, per observation");
  sync(again, plain_again, "re-sync, per observation");

  const std::vector<ListConfig> configs = {
      {"catalog.list, no filter", {}, {}},
      {"catalog.list, text \"avatar\"",
       {std::string("avatar"), {}, 200, 0, {}},
       {std::string("avatar"), {}, {}}},
      {"catalog.list, available",
       {{}, {}, 200, 0, bdl_store::AvailabilityStatus::Available},
       {{}, {}, 0}},
      {"catalog.list, libraryType gifts",
       {{}, std::string("gifts"), 200, 0, {}},
       {{}, std::string("gifts"), {}}},
  };
  for (ListConfig config : configs) {
    config.query.limit = 200;
    Samples ours;
    Samples theirs;
    std::uint64_t total = 1;
    for (std::uint64_t offset = 0; offset < total; offset += 200) {
      config.query.offset = offset;
      timed(ours, [&] {
        auto page = bdl_store::list_catalog_products(store, config.query);
        if (!page) die(page.error().to_string());
        total = page->total;
        benchmark::DoNotOptimize(page->entries.data());
      });
      std::size_t decoded = 0;
      std::uint64_t plain_total = 0;
      timed(theirs, [&] { plain_total = plain.list(config.plain, 200, offset, decoded); });
      if (plain_total != total) die("plain and store totals differ for " + config.name);
    }
    report(config.name + " (" + std::to_string(total) + ")", ours, theirs);
  }

  {
    const std::string now = "2026-03-01T00:00:00.000Z";
    Samples ours;
    Samples theirs;
    for (int i = 0; i < smoke_or(100, 5); ++i) {
      std::vector<std::string> ids;
      timed(ours, [&] {
        auto queue = bdl_store::list_catalog_enrichment_queue(store, 60, now);
        if (!queue) die(queue.error().to_string());
        ids = std::move(*queue);
      });
      std::vector<std::string> plain_ids;
      timed(theirs, [&] { plain_ids = plain.enrichment_queue(60, now); });
      if (ids != plain_ids) die("plain and store queues differ");
    }
    report("enrichment queue, limit 60", ours, theirs);

    // Marking moves products out of the queue; the plain program has no counterpart timed here.
    Samples marks;
    auto queue = bdl_store::list_catalog_enrichment_queue(store, 60, now);
    for (const std::string& id : *queue) {
      timed(marks, [&] {
        auto marked = bdl_store::mark_catalog_enrichment_attempted(store, id, now);
        if (!marked || !*marked) die("mark failed");
      });
    }
    std::printf("%-34s %7zu  %9.3f %9.3f\n", "enrichment mark (store only)", marks.ms.size(),
                marks.percentile(0.5), marks.percentile(0.95));
  }

  std::printf("\ndatabase size: store %.1f MB, plain %.1f MB\n",
              static_cast<double>(db_size(dir / "store" / "bdl.db")) / 1e6,
              static_cast<double>(db_size(dir / "plain" / "bdl.db")) / 1e6);
  opened->reset();
}

// ---- warehouse workload -----------------------------------------------------------------------

// The per-copy search: every item, every copy, one artifact and one history each. The artifact's
// download id is read on `db`, a second connection to the store's file.
std::size_t copies_walked(bdl_store::BdlStore& store, core::Connection& db, std::int64_t downloadable) {
  const std::string url = bdl_store::downloadable_url(bdl_store::kBoothMarketplaceOrigin, downloadable);
  auto cards = bdl_store::list_warehouse_entries(store, bdl_store::ArtifactMode::GenerateVpm);
  if (!cards) die(cards.error().to_string());
  std::size_t kept = 0;
  for (const auto& card : *cards) {
    auto copies = bdl_store::list_warehouse_item_copies(store, card.warehouse_item_id);
    if (!copies) die(copies.error().to_string());
    for (const auto& copy : *copies) {
      if (copy.role == bdl_store::CopyRole::GeneratedVpm) continue;
      auto artifact = db.query("SELECT download_id FROM local_artifacts WHERE artifact_sha256 = ?1",
                               copy.artifact_sha256);
      if (!artifact) die(artifact.error().to_string());
      auto row = artifact->step();
      if (!row) die(row.error().to_string());
      if (*row == core::Step::Done) continue;
      auto download_id = artifact->read_optional_text(0);
      if (!download_id) die(download_id.error().to_string());
      if (!*download_id) continue;
      auto history = bdl_store::read_download_event_history(store, **download_id);
      if (!history) die(history.error().to_string());
      for (const auto& e : *history) {
        const bool in_chain =
            e.url_chain && std::find(e.url_chain->begin(), e.url_chain->end(), url) !=
                               e.url_chain->end();
        if (e.source_url == url || in_chain) {
          ++kept;
          break;
        }
      }
    }
  }
  return kept;
}

const int kAppends = smoke_or(5000, 50);
// Calls of a scenario: `normal`, or one in a smoke run.
int calls(int normal) { return smoke_or(normal, 1); }

// 5,000 progress events appended to one download through the download-event rules, beside the
// plain program's read of the history and insert; each append should cost the same at the end as
// at the start.
void run_download_appends(bdl_store::BdlStore& store, PlainStore& plain) {
  const std::string id = "dl-append";
  bdl_store::DownloadEventV01 event;
  event.schema_version = "0.1";
  event.kind = bdl_store::DownloadEventKind::Started;
  event.download_id = id;
  event.attempt = 1;
  event.source_url = "https://booth.pm/downloadables/1";
  event.resumable = true;
  event.occurred_at = "2026-02-01T00:00:00.000000Z";
  if (!bdl_store::validate_download_event_append(store, event)) die("started event refused");
  plain.append_progress(id, 0, event.occurred_at);  // the plain history's first row
  event.kind = bdl_store::DownloadEventKind::Progress;
  Samples ours;
  Samples theirs;
  char at[40];
  for (int i = 1; i <= kAppends; ++i) {
    std::snprintf(at, sizeof at, "2026-02-01T00:00:00.%06dZ", i);
    event.occurred_at = at;
    event.received_bytes = static_cast<std::uint64_t>(i) * 1000;
    timed(ours, [&] {
      auto appended = bdl_store::validate_download_event_append(store, event);
      if (!appended) die(bdl_store::format_download_event_error(appended.error()));
    });
    timed(theirs, [&] { plain.append_progress(id, *event.received_bytes, event.occurred_at); });
  }
  report(std::to_string(kAppends) + " progress appends, one dl", ours, theirs);
  auto median_of = [&](std::size_t from, std::size_t to) {
    Samples part;
    part.ms.assign(ours.ms.begin() + static_cast<std::ptrdiff_t>(from),
                   ours.ms.begin() + static_cast<std::ptrdiff_t>(to));
    return part.percentile(0.5);
  };
  const auto n = static_cast<std::size_t>(kAppends);
  const std::size_t part = std::max<std::size_t>(1, n / 50);
  std::printf("  store p50, appends 1-%zu: %.3f ms, %zu-%zu: %.3f ms\n", part, median_of(0, part), n - part + 1, n,
              median_of(n - part, n));
}

void run_warehouse(const std::filesystem::path& dir, std::uint64_t seed) {
  std::filesystem::create_directories(dir / "plain");
  std::filesystem::create_directories(dir / "files");
  const WarehouseShape shape = smoke_run() ? scaled_shape({}, 0.002) : WarehouseShape{};
  auto opened = bdl_store::open_bdl_store(dir / "store" / "bdl.db");
  if (!opened) die(opened.error().to_string());
  bdl_store::BdlStore& store = **opened;
  PlainStore plain((dir / "plain" / "bdl.db").string());

  std::printf("\nloading the warehouse workload (seed %llu)...\n",
              static_cast<unsigned long long>(seed));
  const auto load_start = Clock::now();
  const WarehouseLoad loaded = load_warehouse_workload((dir / "store" / "bdl.db").string(), shape,
                                                       seed, (dir / "files").string(), true);
  load_warehouse_workload((dir / "plain" / "bdl.db").string(), shape, seed,
                          (dir / "files").string(), false);
  std::printf("%zu items, %zu copies, %zu download events, %zu stored files, %zu dependency "
              "observations (loaded into both in %.1f s)\n",
              loaded.items, loaded.copies, loaded.events, loaded.completed_files,
              shape.dependency_observations,
              std::chrono::duration<double>(Clock::now() - load_start).count());
  print_header();

  {
    Samples ours;
    Samples theirs;
    std::size_t cards = 0;
    std::size_t plain_cards = 0;
    for (int i = 0; i < calls(5); ++i) {
      timed(ours, [&] {
        auto listed = bdl_store::list_warehouse_entries(store, bdl_store::ArtifactMode::GenerateVpm);
        if (!listed) die(listed.error().to_string());
        cards = listed->size();
      });
      timed(theirs, [&] { plain_cards = plain.warehouse_listing(); });
    }
    if (cards != plain_cards) die("plain and store warehouse listings differ");
    report("warehouse listing (" + std::to_string(cards) + ")", ours, theirs);
  }

  {
    Samples ours;
    Samples theirs;
    std::size_t rows = 0;
    std::size_t plain_rows = 0;
    for (int i = 0; i < calls(3); ++i) {
      timed(ours, [&] {
        auto listed = bdl_store::list_completed_downloads(store);
        if (!listed) die(listed.error().to_string());
        rows = listed->size();
      });
      timed(theirs, [&] { plain_rows = plain.completed_listing(); });
    }
    if (rows != plain_rows) die("plain and store completed listings differ");
    report("completed downloads (" + std::to_string(rows) + ")", ours, theirs);

    // The per-download form scans local_artifacts once per download; measured on every
    // hundredth download and scaled to all of them.
    Samples per_download;
    for (std::size_t i = 0; i < shape.downloads; i += 100) {
      timed(per_download, [&] { plain.adopted_items_of(bench_download_id(i)); });
    }
    std::printf("%-34s %7zu  %9.3f %9.3f  -> %.1f s for all %zu downloads (item scans only)\n",
                "  per-download item query", per_download.ms.size(), per_download.percentile(0.5),
                per_download.percentile(0.95),
                per_download.total() / 1e3 * static_cast<double>(shape.downloads) /
                    static_cast<double>(per_download.ms.size()),
                shape.downloads);
  }

  {
    std::mt19937_64 rng(seed);
    Samples ours;
    Samples theirs;
    std::size_t found = 0;
    for (int i = 0; i < smoke_or(100, 5); ++i) {
      const auto downloadable = static_cast<std::int64_t>(1 + rng() % shape.downloads);
      std::size_t copies = 0;
      std::size_t plain_copies = 0;
      timed(ours, [&] {
        auto listed = bdl_store::find_copies_downloaded_from_downloadable(store, downloadable);
        if (!listed) die(listed.error().to_string());
        copies = listed->size();
      });
      timed(theirs, [&] { plain_copies = plain.copies_from_downloadable(downloadable); });
      if (copies != plain_copies) die("plain and store copy searches differ");
      found += copies;
    }
    report("copies of " + std::to_string(ours.ms.size()) + " downloadables (" + std::to_string(found) + ")", ours,
           theirs);

    Samples walked;
    auto db = core::Connection::open((dir / "store" / "bdl.db").string(), core::OpenFlags::read_only_file());
    if (!db) die(db.error().to_string());
    for (int i = 0; i < calls(3); ++i) {
      const auto downloadable = static_cast<std::int64_t>(1 + rng() % shape.downloads);
      std::size_t kept = 0;
      timed(walked, [&] { kept = copies_walked(store, *db, downloadable); });
      auto direct = bdl_store::find_copies_downloaded_from_downloadable(store, downloadable);
      if (!direct || direct->size() != kept) die("per-copy and set-based searches differ");
    }
    std::printf("%-34s %7zu  %9.3f %9.3f  (store, per call)\n", "  per-copy search",
                walked.ms.size(), walked.percentile(0.5), walked.percentile(0.95));
  }

  run_download_appends(store, plain);

  {
    Samples ours;
    Samples theirs;
    std::size_t rows = 0;
    std::size_t plain_rows = 0;
    for (int i = 0; i < calls(5); ++i) {
      timed(ours, [&] {
        auto listed = bdl_store::list_dependency_observations(store);
        if (!listed) die(listed.error().to_string());
        rows = listed->size();
      });
      timed(theirs, [&] { plain_rows = plain.dependency_listing(); });
    }
    if (rows != plain_rows) die("plain and store dependency listings differ");
    report("dependency observations (" + std::to_string(rows) + ")", ours, theirs);
  }

  std::printf("\ndatabase size: store %.1f MB, plain %.1f MB\n",
              static_cast<double>(db_size(dir / "store" / "bdl.db")) / 1e6,
              static_cast<double>(db_size(dir / "plain" / "bdl.db")) / 1e6);
  opened->reset();
}

int run(int argc, char** argv) {
  std::size_t products = smoke_or<std::size_t>(20'000, 30);
  std::uint64_t seed = 20260314;
  std::string workload = "all";
  bool keep = false;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("telvo-library-db-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--products")) products = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seed")) seed = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--workload")) workload = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = !std::strcmp(argv[i + 1], "1");
  }
  std::filesystem::remove_all(dir);
  if (workload == "all" || workload == "catalog") run_catalog(dir / "catalog", products, seed);
  if (workload == "all" || workload == "warehouse") run_warehouse(dir / "warehouse", seed);
  if (workload == "appends") {
    // The appends alone, on empty databases.
    std::filesystem::create_directories(dir / "appends" / "plain");
    auto opened = bdl_store::open_bdl_store(dir / "appends" / "store" / "bdl.db");
    if (!opened) die(opened.error().to_string());
    PlainStore plain((dir / "appends" / "plain" / "bdl.db").string());
    print_header();
    run_download_appends(**opened, plain);
  }
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
