// Library database benchmark: a seeded large library synchronised into the store and into a
// plain SQLite program that runs the same statements in the same transactions, then catalog
// list pages over every offset with each filter, and the enrichment queue. Prints p50 and p95
// per call and the totals of both, side by side.
//
//   bench_library_db [--products N] [--seed S] [--dir PATH]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_enrichment.hpp"
#include "bdl_store/catalog_queries.hpp"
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

int run(int argc, char** argv) {
  std::size_t products = 20'000;
  std::uint64_t seed = 20260314;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("telvo-library-db-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--products")) products = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seed")) seed = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  std::filesystem::remove_all(dir);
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

  std::printf("\n%-34s %7s  %9s %9s  %9s %9s  %10s %10s  %5s\n", "scenario (ms)", "calls",
              "store p50", "p95", "plain p50", "p95", "store tot", "plain tot", "ratio");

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
    for (int i = 0; i < 100; ++i) {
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
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
