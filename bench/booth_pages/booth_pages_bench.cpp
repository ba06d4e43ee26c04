// Throughput of the BOOTH page roads against the bare HTML parse of the same bytes: a ~1 MB
// library page (300 products, 1-5 labelled download buttons each, Japanese titles with variants)
// through the item-page test, the parse, the page hash and 300 observations; and a ~300 KB item
// page (structured data, 20 variations, a long description, 30 images) through the extraction.
// The anchor is gumbo_parse plus gumbo_destroy_output of the same bytes. Figures are bytes of
// HTML per second; the p50 and p95 of 15 repetitions are reported. BM_PageIngest: 4,000 rows of
// a sync run's pages written in one durable commit, on disk beside in memory (aim: within 2x),
// and row by row as before. BM_LibraryPagesIngest: a sync run's 20 library pages parsed and written
// as the run's page step does it, beside gumbo's parse and plain SQLite inserts of the same rows
// (aim: within 1.5x). A smoke run: a library page of 20 products, an item page of 30 KB.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <sqlite3.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "formats/html_document.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/library_page_writes.hpp"
#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "booth_pages/library_page_html.hpp"

namespace {

using namespace telvo::acquisition;

std::string words(std::mt19937& rng, int n) { return telvo::bench::page_words(rng, n); }

std::string make_library_page(std::uint32_t seed = 1234, int id_base = 1000000) {
  return telvo::bench::library_page_html(seed, id_base, telvo::bench::smoke_or(300, 20));
}

std::string make_item_page() {
  std::mt19937 rng(99);
  std::string html = "<!DOCTYPE html><html><head><script type='application/ld+json'>{\"@context\":"
                     "\"https://schema.org\",\"@type\":\"Product\",\"name\":\"Item\",\"brand\":"
                     "{\"url\":\"https://shop.booth.pm/\"},\"offers\":{\"price\":1500,"
                     "\"priceCurrency\":\"JPY\",\"availability\":\"https://schema.org/InStock\"}}"
                     "</script></head><body><div id='items' data-product-id='4242' "
                     "data-product-price='1500'><article><div class='summary'><h2>" +
                     words(rng, 6) + "</h2></div><div class='shop-name'>Shop</div>"
                                     "<div class='primary-image-area'>";
  for (int i = 0; i < 30; ++i) {
    html += "<img class='market-item-detail-item-image' data-origin='https://booth.pximg.net/" +
            std::to_string(i) + "/original.png' src='https://booth.pximg.net/c/" + std::to_string(i) + ".png'>";
  }
  html += "</div><section id='variations'><ul>";
  for (int v = 0; v < 20; ++v) {
    html += "<li class='variation-item'><div data-product-variant='" + std::to_string(700 + v) +
            "'></div><div class='variation-name'>" + words(rng, 2) +
            "</div><div class='variation-price'>1,500 JPY</div></li>";
  }
  html += "</ul></section><div class='js-market-item-detail-description description'>";
  while (html.size() < telvo::bench::smoke_or<std::size_t>(300'000, 30'000)) {
    html += "<p>" + words(rng, 30) + "<br>" + words(rng, 20) +
            " <a href='https://booth.pm/ja/items/" + std::to_string(rng() % 100000) + "'>link</a></p>";
  }
  html += "</div></article></div><div id='js-item-wishlist-button'>12</div></body></html>";
  return html;
}

const std::string& library_page() {
  static const std::string page = make_library_page();
  return page;
}
const std::string& item_page() {
  static const std::string page = make_item_page();
  return page;
}

void bare_parse(benchmark::State& state, const std::string& html) {
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_BareParseLibrary(benchmark::State& state) { bare_parse(state, library_page()); }
void BM_BareParseItem(benchmark::State& state) { bare_parse(state, item_page()); }

void BM_LibraryRoad(benchmark::State& state) {
  const std::string& html = library_page();
  std::size_t observations = 0;
  for (auto _ : state) {
    const telvo::formats::HtmlDocument document(html);
    if (looks_like_item_page(document)) state.SkipWithError("item page");
    auto page = parse_library_page(document);
    const std::string hash = sha256_hex(html);
    observations = 0;
    for (const auto& item : page->items) {
      auto o = build_catalog_observation_from_item(item, hash, "2026-01-01T00:00:00.000Z",
                                                   "catalog-sync-bench", "bought");
      benchmark::DoNotOptimize(o);
      ++observations;
    }
  }
  state.counters["observations"] = static_cast<double>(observations);
  state.counters["page_bytes"] = static_cast<double>(html.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_ItemPage(benchmark::State& state) {
  const std::string& html = item_page();
  for (auto _ : state) {
    auto facts = extract_booth_item_page(html);
    benchmark::DoNotOptimize(facts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// 4,000 observations of one sync run's pages (two downloadables each), written as a page in one
// durable commit into a library database on disk, the same into one in memory (/dev/shm), and
// row by row (one commit per observation and per downloadable list, as before) on disk.
// After a warm-up, the disk and memory arms take turns over five rounds (a smoke run: 100 rows,
// one round).
// Counters: mean seconds of each arm, and disk_over_memory (aim <= 2).
std::vector<telvo::bdl_store::PageItemWrite> ingest_rows(std::size_t n, std::size_t base) {
  std::vector<telvo::bdl_store::PageItemWrite> rows;
  std::mt19937 rng(36);
  for (std::size_t i = 0; i < n; ++i) {
    telvo::bdl_store::PageItemWrite row;
    const std::string native = std::to_string(base + i);
    row.observation.product_id = "booth:" + native;
    row.observation.native_product_id = native;
    row.observation.source_url = "https://booth.pm/ja/items/" + native;
    row.observation.content_hash = "sha256:" + std::string(64, 'c');
    row.observation.observed_at = "2026-01-01T00:00:00.000Z";
    row.observation.processor_version = "bench";
    row.observation.title = words(rng, 4);
    row.observation.library_type = "bought";
    for (int d = 0; d < 2; ++d) {
      row.downloadables.push_back({static_cast<std::int64_t>((base + i) * 2 + d), words(rng, 2) + ".zip"});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::size_t kIngestRows = telvo::bench::smoke_or<std::size_t>(4000, 100);

double ingest_seconds(const std::filesystem::path& folder, bool grouped, std::size_t base) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto store = telvo::bdl_store::open_bdl_store(folder / "bdl.db");
  if (!store) throw std::runtime_error("library database");
  const auto rows = ingest_rows(kIngestRows, base);
  const auto start = std::chrono::steady_clock::now();
  if (grouped) {
    for (std::size_t page = 0; page < rows.size(); page += 4000) {
      auto written = telvo::bdl_store::record_library_page_items(**store, rows, "2026-01-01T00:00:00.000Z",
                                                                 std::string("run"), std::string("bought"));
      if (!written) throw std::runtime_error("page write");
    }
  } else {
    for (const auto& row : rows) {
      if (!telvo::bdl_store::record_product_observation(**store, row.observation)) throw std::runtime_error("row");
      if (!telvo::bdl_store::upsert_product_downloadables(**store, row.observation.product_id, row.downloadables,
                                                          "2026-01-01T00:00:00.000Z", std::string("run"),
                                                          std::string("bought"))) {
        throw std::runtime_error("downloadables");
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  store->reset();
  std::filesystem::remove_all(folder);
  return seconds;
}

void BM_PageIngest(benchmark::State& state) {
  const std::filesystem::path disk = telvo::bench::bench_base() / "telvo-bench-page-ingest";
  const std::filesystem::path memory = "/dev/shm/telvo-bench-page-ingest";
  // The first write of the process pays one-time set-up (the search-text normaliser's data among
  // it) that no later page pays: a warm-up takes it out of whichever arm would come first.
  (void)ingest_seconds(memory, true, 100000);
  const int kRounds = telvo::bench::smoke_or(5, 1);
  for (auto _ : state) {
    // The arms take turns, so that a busy disk or processor disturbs them alike; sums of rounds.
    double on_disk = 0;
    double in_memory = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        on_disk += ingest_seconds(disk, true, 100000);
        in_memory += ingest_seconds(memory, true, 100000);
      } else {
        in_memory += ingest_seconds(memory, true, 100000);
        on_disk += ingest_seconds(disk, true, 100000);
      }
    }
    const double per_row = ingest_seconds(disk, false, 100000);
    state.SetIterationTime(on_disk / kRounds);
    state.counters["disk_s"] = on_disk / kRounds;
    state.counters["memory_s"] = in_memory / kRounds;
    state.counters["per_row_disk_s"] = per_row;
    state.counters["disk_over_memory"] = on_disk / in_memory;
  }
  state.counters["rows"] = static_cast<double>(kIngestRows);
}

// A sync run's 20 library pages (300 products each) ingested as the run's page step does it: each
// page parsed, tested for an item page, hashed, its items made observations and downloadable
// captures and written in one durable commit into a library database on disk. Anchor in the same
// run: gumbo's parse of the same pages and plain SQLite inserts of the same products and
// downloadables (upserts by key, one transaction per page) into a database of two tables on disk.
// The arms take turns over the rounds; thread CPU time, medians (aim: ours within 1.5x). A smoke
// run: two pages of 20 products, one round.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct AnchorDb {
  sqlite3* db = nullptr;
  sqlite3_stmt* product = nullptr;
  sqlite3_stmt* downloadable = nullptr;
  explicit AnchorDb(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("anchor database");
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                 "CREATE TABLE products (product_id TEXT PRIMARY KEY, native_id TEXT, url TEXT, title TEXT, "
                 "shop TEXT, observed_at TEXT, content_hash TEXT) STRICT; "
                 "CREATE TABLE downloadables (downloadable_id INTEGER PRIMARY KEY, product_id TEXT, anchor_text TEXT, "
                 "seen_at TEXT) STRICT",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO products VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (product_id) DO UPDATE "
                       "SET title = excluded.title, shop = excluded.shop, observed_at = excluded.observed_at",
                       -1, &product, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO downloadables VALUES (?1, ?2, ?3, ?4) ON CONFLICT (downloadable_id) DO UPDATE "
                       "SET anchor_text = excluded.anchor_text, seen_at = excluded.seen_at",
                       -1, &downloadable, nullptr);
  }
  ~AnchorDb() {
    sqlite3_finalize(product);
    sqlite3_finalize(downloadable);
    sqlite3_close(db);
  }
  // Bound in place: `value` must outlive the statement's step.
  static void text(sqlite3_stmt* st, int i, const std::string& value) {
    sqlite3_bind_text(st, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  static const std::string& or_empty(const std::optional<std::string>& value) {
    static const std::string kEmpty;
    return value ? *value : kEmpty;
  }
  void write(const std::vector<telvo::bdl_store::PageItemWrite>& rows) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& row : rows) {
      const auto& o = row.observation;
      text(product, 1, o.product_id);
      text(product, 2, o.native_product_id);
      text(product, 3, o.source_url);
      text(product, 4, or_empty(o.title));
      text(product, 5, or_empty(o.shop_name));
      text(product, 6, o.observed_at);
      text(product, 7, o.content_hash);
      sqlite3_step(product);
      sqlite3_reset(product);
      for (const auto& d : row.downloadables) {
        sqlite3_bind_int64(downloadable, 1, d.downloadable_id);
        text(downloadable, 2, o.product_id);
        text(downloadable, 3, d.anchor_text);
        text(downloadable, 4, o.observed_at);
        sqlite3_step(downloadable);
        sqlite3_reset(downloadable);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

std::vector<telvo::bdl_store::PageItemWrite> page_writes(const std::string& html) {
  const telvo::formats::HtmlDocument document(html);
  if (looks_like_item_page(document)) throw std::runtime_error("item page");
  const auto page = parse_library_page(document);
  if (!page) throw std::runtime_error("no library page");
  const std::string hash = sha256_hex(html);
  std::vector<telvo::bdl_store::PageItemWrite> writes;
  writes.reserve(page->items.size());
  for (const auto& item : page->items) {
    writes.push_back({build_catalog_observation_from_item(item, hash, "2026-01-01T00:00:00.000Z", "catalog-sync-bench",
                                                          "bought"),
                      downloadable_captures(item)});
  }
  return writes;
}

void BM_LibraryPagesIngest(benchmark::State& state) {
  const int page_count = telvo::bench::smoke_or(20, 2);
  std::vector<std::string> pages;
  for (int i = 0; i < page_count; ++i) pages.push_back(make_library_page(1234 + i, 1000000 + i * 37 * 1000));
  // What the anchor writes: the same rows, read once beforehand.
  std::vector<std::vector<telvo::bdl_store::PageItemWrite>> rows;
  for (const std::string& html : pages) rows.push_back(page_writes(html));
  const std::filesystem::path folder = telvo::bench::bench_base() / "telvo-bench-pages-ingest";
  const int rounds = telvo::bench::smoke_or(5, 1);
  std::vector<double> ours, anchor;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      {
        auto store = telvo::bdl_store::open_bdl_store(folder / "bdl.db");
        if (!store) throw std::runtime_error("library database");
        const double from = thread_cpu_seconds();
        for (const std::string& html : pages) {
          auto written = telvo::bdl_store::record_library_page_items(**store, page_writes(html), "2026-01-01T00:00:00.000Z",
                                                                     std::string("catalog-sync-bench"), std::string("bought"));
          if (!written) throw std::runtime_error("page write");
        }
        ours.push_back(thread_cpu_seconds() - from);
      }
      {
        AnchorDb db(folder / "anchor.db");
        const double from = thread_cpu_seconds();
        for (std::size_t i = 0; i < pages.size(); ++i) {
          GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, pages[i].data(), pages[i].size());
          benchmark::DoNotOptimize(output);
          gumbo_destroy_output(&kGumboDefaultOptions, output);
          db.write(rows[i]);
        }
        anchor.push_back(thread_cpu_seconds() - from);
      }
    }
  }
  std::filesystem::remove_all(folder);
  std::sort(ours.begin(), ours.end());
  std::sort(anchor.begin(), anchor.end());
  const double ours_p50 = ours[ours.size() / 2];
  const double anchor_p50 = anchor[anchor.size() / 2];
  const double ratio = ours_p50 / std::max(anchor_p50, 1e-9);
  state.counters["ours_ms"] = ours_p50 * 1e3;
  state.counters["anchor_ms"] = anchor_p50 * 1e3;
  state.counters["ours_x_anchor"] = ratio;
  std::fprintf(stderr,
               "aim: ingest of %d library pages: CPU p50 %.0f ms = %.2fx gumbo's parse and plain SQLite inserts of the "
               "same rows (%.0f ms, this run) (aim <= 1.5x; %s)\n",
               page_count, ours_p50 * 1e3, ratio, anchor_p50 * 1e3, ratio <= 1.5 ? "met" : "MISSED");
}

double percentile(const std::vector<double>& values, double q) {
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}
double p50(const std::vector<double>& v) { return percentile(v, 0.5); }
double p95(const std::vector<double>& v) { return percentile(v, 0.95); }

#define TELVO_PAGE_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(telvo::bench::smoke_or(15, 1))->ReportAggregatesOnly(true) \
      ->ComputeStatistics("p50", p50)->ComputeStatistics("p95", p95)

TELVO_PAGE_BENCH(BM_BareParseLibrary);
TELVO_PAGE_BENCH(BM_LibraryRoad);
TELVO_PAGE_BENCH(BM_BareParseItem);
TELVO_PAGE_BENCH(BM_ItemPage);
BENCHMARK(BM_PageIngest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPagesIngest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
