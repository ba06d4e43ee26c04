// Library downloads from beginDownload to stored library files, through the real task runtime
// and an event pump, beside the command-line tools doing the same copy; and one long library
// sync run.
//
//   BM_DownloadBatches  1,000 files of 1-200 MB at scale 1.0 (log-uniform, about 38 GB), written
//                       into downloads-staging with their completed download events and the
//                       product's downloadables in a fresh library database; five batches of 200,
//                       one after the other: beginDownload, a "settled" observation per file,
//                       the delivery task (copy, digest, rows) to the batch's completion.
//                       Anchor: `cp` of the same files + `openssl dgst -sha256` under `xargs -P` over the copies + `sync`.
//                       Counter share_of_anchor = anchor time / our time; aim >= 0.9.
//   BM_SyncRun          one library sync run of 50 pages of 20 items: begin, 50 page ingests,
//                       finish (counter pages_per_s). Anchor, taking turns with it: a plain SQLite
//                       program writing the rows that run wrote (read back from a run before the
//                       timing) into fresh databases of the same schema, one commit per page in
//                       each database as the run makes (plain_pages_per_s, share_of_plain =
//                       plain time / ours).
//
// TELVO_BENCH_SCALE (default 0.025, about 1 GB of files: the file sizes are scaled),
// TELVO_BENCH_FILES (default 1,000; five batches of a fifth each: fewer files keep the real size
// mix on a small disk) and TELVO_BENCH_DIR (default: the current folder). Peak disk use is about
// twice the files. A smoke run: 10 files at scale 0.001, one sync run of 5 pages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "acquisition/booth_pages/catalog_sync.hpp"
#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"
#include "core/channel.hpp"
#include "core/json_parse.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace telvo;
using bench::quoted;
using bench::Scratch;
using bench::seconds_of;

constexpr int kBatches = 5;

double scale() { return bench::bench_scale(bench::smoke_or(0.025, 0.001)); }

int file_count() {
  const char* s = std::getenv("TELVO_BENCH_FILES");
  const int n = s != nullptr ? std::atoi(s) : bench::smoke_or(1000, 10);
  return std::max(kBatches, n - n % kBatches);
}



void run(const std::string& command) { bench::run_shell(command); }


[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "library_downloads bench: %s\n", what.c_str());
  std::exit(1);
}

struct Stores {
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks;
  std::shared_ptr<bdl_store::BdlStore> library;
};

Stores open_stores(const fs::path& folder) {
  auto tasks = orchestrator::open_task_store(folder / "tasks.db");
  if (!tasks) die("task store: " + tasks.error().to_string());
  auto library = bdl_store::open_bdl_store(folder / "bdl.db");
  if (!library) die("library: " + library.error().to_string());
  return {std::move(tasks).value(), std::move(library).value()};
}

void record_product(bdl_store::BdlStore& library, const std::string& native_id) {
  bdl_store::ProductObservation o;
  o.product_id = "booth:" + native_id;
  o.native_product_id = native_id;
  o.source_url = "https://booth.pm/ja/items/" + native_id;
  o.status = bdl_store::ProductStatus::Complete;
  o.title = "Product " + native_id;
  o.content_hash = "sha256:" + std::string(64, 'a');
  o.observed_at = "2026-01-01T00:00:00.000Z";
  o.processor_version = "catalog-sync/0.1";
  if (!bdl_store::record_product_observation(library, o).has_value()) die("product observation");
}

void append_event(bdl_store::BdlStore& library, const std::string& download_id, std::int64_t downloadable,
                  bdl_store::DownloadEventKind kind, const fs::path& stored, std::uint64_t bytes) {
  bdl_store::DownloadEventV01 e;
  e.schema_version = "0.1";
  e.kind = kind;
  e.download_id = download_id;
  e.attempt = 1;
  e.source_url = "https://booth.pm/downloadables/" + std::to_string(downloadable);
  const bool completed = kind == bdl_store::DownloadEventKind::Completed;
  e.occurred_at = completed ? "2026-01-01T00:00:01.000Z" : "2026-01-01T00:00:00.000Z";
  if (completed) {
    e.stored_path = stored.string();
    e.received_bytes = bytes;
    e.suggested_file_name = "file-" + std::to_string(downloadable) + ".bin";
  }
  auto appended = bdl_store::validate_download_event_append(library, e);
  if (!appended) die("download event: " + bdl_store::format_download_event_error(appended.error()));
}

void write_file(const fs::path& path, std::uint64_t bytes, std::mt19937_64& rng) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t left = bytes;
  while (left > 0) {
    for (auto& word : block) word = rng();
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A pump like the host's: every published event goes through the batch step of its correlation.
class Pump {
 public:
  Pump(acquisition::LibraryDownloadService& service, core::Receiver<orchestrator::TaskEvent> events)
      : thread_([this, &service, rx = std::move(events)]() mutable {
          const acquisition::TaskEventSink sink = [](orchestrator::TaskEvent) {};
          while (!stop_.load()) {
            auto event = rx.recv_timeout(std::chrono::milliseconds(5));
            if (!event.has_value()) continue;
            (void)acquisition::run_library_download_batch(service, event->correlation_id, sink);
          }
        }) {}
  ~Pump() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_DownloadBatches(benchmark::State& state) {
  const int kFiles = file_count();
  const int kBatchSize = kFiles / kBatches;
  Scratch scratch("downloads");
  const fs::path root = scratch.root() / "library";
  const fs::path staging = scratch.root() / "downloads-staging";
  fs::create_directories(root);
  fs::create_directories(staging);
  Stores stores = open_stores(scratch.root() / "db");
  record_product(*stores.library, "1");
  std::vector<bdl_store::DownloadableCapture> captures;
  for (int i = 1; i <= kFiles; ++i) captures.push_back({i, "Name " + std::to_string(i) + ".bin"});
  if (!bdl_store::upsert_product_downloadables(*stores.library, "booth:1", captures, "2026-01-01T00:00:00.000Z",
                                               std::nullopt, std::nullopt)
           .has_value()) {
    die("downloadables");
  }

  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> size_log(std::log(1e6), std::log(200e6));
  std::uint64_t total = 0;
  for (int i = 1; i <= kFiles; ++i) {
    const auto bytes = static_cast<std::uint64_t>(std::exp(size_log(rng)) * scale()) + 1;
    const fs::path stored = staging / ("dl-" + std::to_string(i) + ".part");
    write_file(stored, bytes, rng);
    const std::string id = "dl-" + std::to_string(i);
    append_event(*stores.library, id, i, bdl_store::DownloadEventKind::Started, stored, bytes);
    append_event(*stores.library, id, i, bdl_store::DownloadEventKind::Completed, stored, bytes);
    total += bytes;
  }
  run("sync");

  auto clock = std::make_shared<core::SystemClock>();
  for (auto _ : state) {
    // Anchor first: the deliveries move the staged files away.
    const fs::path copies = scratch.root() / "cp";
    fs::create_directories(copies);
    run("cat " + quoted(staging) + "/* >/dev/null");
    bool anchored = false;
    const double anchor = seconds_of([&] {
      anchored = bench::run_shell("cp " + quoted(staging) + "/* " + quoted(copies) + " && " +
                                  bench::openssl_hash_files(copies) + " && sync");
    });
    if (!anchored) {
      state.SkipWithError("the anchor failed (cp, openssl or sync; package openssl)");
      break;
    }
    fs::remove_all(copies);
    run("sync; cat " + quoted(staging) + "/* >/dev/null");

    auto runtime = orchestrator::open_task_runtime(stores.tasks, clock, std::make_shared<core::SequentialTaskIdGenerator>());
    if (!runtime) die("runtime");
    acquisition::LibraryDownloadServiceInputs inputs;
    inputs.tasks = stores.tasks;
    inputs.library = stores.library;
    inputs.runtime = *runtime;
    inputs.clock = clock;
    inputs.library_root = root;
    inputs.staging_root = staging;
    auto service = acquisition::open_library_download_service(std::move(inputs));
    if (!service) die("service: " + service.error());
    auto events = (*runtime)->subscribe_task_events();
    if (!events) die("subscription");
    const acquisition::TaskEventSink sink = [](orchestrator::TaskEvent) {};
    std::size_t stored_files = 0;
    const double ours = seconds_of([&] {
      Pump pump(**service, std::move(events).value());
      for (int b = 0; b < kBatches; ++b) {
        const std::string batch = "library-download-bench-" + std::to_string(b);
        std::string ids;
        for (int i = b * kBatchSize + 1; i <= (b + 1) * kBatchSize; ++i) {
          ids += (ids.empty() ? "" : ",") + std::to_string(i);
        }
        auto request = [&](acquisition::LibraryDownloadMethod method, const std::string& params) {
          auto answer = acquisition::handle_library_download_request(
              **service, method, json::parse_json_value_text(params).value(), sink);
          if (!answer) die("download request " + std::to_string(static_cast<int>(method)) + ": " + answer.error());
        };
        request(acquisition::LibraryDownloadMethod::begin, R"({"schemaVersion":"0.1","batchId":")" + batch +
                                             R"(","productId":"booth:1","downloadableIds":[)" + ids + "]}");
        for (int i = b * kBatchSize + 1; i <= (b + 1) * kBatchSize; ++i) {
          request(acquisition::LibraryDownloadMethod::observe, R"({"schemaVersion":"0.1","batchId":")" + batch +
                                                 R"(","downloadableId":)" + std::to_string(i) +
                                                 R"(,"outcome":"settled","downloadId":"dl-)" + std::to_string(i) + "\"}");
        }
        while (true) {
          auto task = stores.tasks->load_task(batch);
          if (!task || !*task) die("batch task");
          if (orchestrator::is_terminal_state((*task)->state)) {
            if ((*task)->state != orchestrator::TaskState::succeeded || !(*task)->result) die("batch did not succeed");
            for (const json::Value& file : (*task)->result->get("files")->as_array()) {
              if (file.get("phase")->as_string() == "stored") ++stored_files;
            }
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
    // The runtime keeps ended tasks in its list: wait until every listed task has ended.
    while (true) {
      auto listed = (*runtime)->list_active_runtime_tasks();
      if (!listed || std::all_of(listed->begin(), listed->end(), [](const orchestrator::RuntimeTaskStatus& t) {
            return orchestrator::is_terminal_state(t.state);
          })) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stored_files != static_cast<std::size_t>(kFiles)) state.SkipWithError("not every file was stored");

    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["anchor_s"] = anchor;
    state.counters["ours_MBps"] = static_cast<double>(total) / 1e6 / ours;
    state.counters["share_of_anchor"] = anchor / ours;
  }
  state.counters["files"] = kFiles;
  state.counters["MB"] = static_cast<double>(total) / 1e6;
  state.counters["scale"] = scale();
}

std::string library_page(int page, int pages) {
  std::string html = "<html><body><div class='market-items'><ul>";
  for (int i = 0; i < 20; ++i) {
    const std::string id = std::to_string(100000 + page * 100 + i);
    html += "<li class='item-card' data-product-id='" + id + "' data-product-name='Product " + id +
            "'><a href='https://booth.pm/ja/items/" + id + "'>Product " + id + "</a></li>";
  }
  html += "</ul></div>";
  if (page < pages) html += "<a rel='next' href='?page=" + std::to_string(page + 1) + "'>next</a>";
  return html + "</body></html>";
}

const int kSyncPages = bench::smoke_or(50, 5);

// One stored row, every column as SQLite gave it.
struct PlainCell {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};
struct PlainRow {
  std::string table;
  std::vector<std::string> columns;
  std::vector<PlainCell> cells;
};

sqlite3* open_plain(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("plain open");
  // As the stores open their databases.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    die(std::string("plain pragmas: ") + sqlite3_errmsg(db));
  }
  return db;
}

void plain_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(std::string(sql) + ": " + sqlite3_errmsg(db));
}

// Every row of `table` matching `where`, in rowid order.
std::vector<PlainRow> read_rows(sqlite3* db, const std::string& table, const std::string& where) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT * FROM " + table + (where.empty() ? "" : " WHERE " + where) + " ORDER BY rowid";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die("read back: " + sql);
  std::vector<std::string> columns;
  for (int c = 0; c < sqlite3_column_count(st); ++c) columns.emplace_back(sqlite3_column_name(st, c));
  std::vector<PlainRow> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    PlainRow row{table, columns, {}};
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      PlainCell cell;
      cell.type = sqlite3_column_type(st, c);
      if (cell.type == SQLITE_INTEGER) cell.integer = sqlite3_column_int64(st, c);
      if (cell.type == SQLITE_FLOAT) cell.real = sqlite3_column_double(st, c);
      if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(st, c));
        cell.bytes.assign(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
      }
      row.cells.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

void insert_row(sqlite3* db, const PlainRow& row) {
  std::string sql = "INSERT INTO " + row.table + " (";
  std::string values;
  for (std::size_t c = 0; c < row.columns.size(); ++c) {
    sql += (c ? ", " : "") + row.columns[c];
    values += (c ? ", ?" : "?");
  }
  sql += ") VALUES (" + values + ")";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) die("replay: " + sql);
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const PlainCell& cell = row.cells[c];
    const int i = static_cast<int>(c) + 1;
    switch (cell.type) {
      case SQLITE_INTEGER: sqlite3_bind_int64(st, i, cell.integer); break;
      case SQLITE_FLOAT: sqlite3_bind_double(st, i, cell.real); break;
      case SQLITE_TEXT: sqlite3_bind_text(st, i, cell.bytes.data(), static_cast<int>(cell.bytes.size()), SQLITE_STATIC); break;
      case SQLITE_BLOB: sqlite3_bind_blob(st, i, cell.bytes.data(), static_cast<int>(cell.bytes.size()), SQLITE_STATIC); break;
      default: sqlite3_bind_null(st, i); break;
    }
  }
  if (sqlite3_step(st) != SQLITE_DONE) die("replay " + row.table + ": " + sqlite3_errmsg(db));
  sqlite3_finalize(st);
}

// What a sync run wrote, by commit: the library rows of each page (every table with a product_id
// column, the page told by the product's number) and the run's task row and events.
struct SyncRows {
  std::vector<std::vector<PlainRow>> library_pages =
      std::vector<std::vector<PlainRow>>(static_cast<std::size_t>(kSyncPages));
  std::size_t items_per_page = 20;
  PlainRow task;
  std::vector<PlainRow> events;  // the beginning's, one per page, the finish's
};

SyncRows read_sync_rows(const fs::path& folder, const std::string& run_id) {
  SyncRows rows;
  sqlite3* library = open_plain(folder / "bdl.db");
  sqlite3_stmt* tables = nullptr;
  if (sqlite3_prepare_v2(library,
                         "SELECT m.name FROM sqlite_schema m WHERE m.type = 'table' AND m.sql NOT LIKE '%VIRTUAL%' "
                         "AND EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'product_id') "
                         "ORDER BY m.name <> 'products', m.name",
                         -1, &tables, nullptr) != SQLITE_OK) {
    die("tables");
  }
  while (sqlite3_step(tables) == SQLITE_ROW) {
    const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
    for (PlainRow& row : read_rows(library, table, "")) {
      const auto column = std::find(row.columns.begin(), row.columns.end(), "product_id") - row.columns.begin();
      const std::string& product = row.cells[static_cast<std::size_t>(column)].bytes;
      const int native = std::atoi(product.substr(product.find(':') + 1).c_str());
      const int page = (native - 100000) / 100;
      if (page < 1 || page > kSyncPages) die("a row of no page in " + table);
      rows.library_pages[static_cast<std::size_t>(page - 1)].push_back(std::move(row));
    }
  }
  sqlite3_finalize(tables);
  sqlite3_close(library);
  sqlite3* tasks = open_plain(folder / "tasks.db");
  auto task = read_rows(tasks, "tasks", "task_id = '" + run_id + "'");
  if (task.size() != 1) die("run task");
  rows.task = std::move(task.front());
  rows.events = read_rows(tasks, "task_events", "task_id = '" + run_id + "'");
  sqlite3_close(tasks);
  if (rows.events.size() < static_cast<std::size_t>(kSyncPages) + 2) die("run events");
  // The page events are the progress events just before the finish's one.
  const std::size_t first_page = rows.events.size() - static_cast<std::size_t>(kSyncPages) - 1;
  for (std::size_t e = 0; e < rows.events.size(); ++e) {
    const PlainRow& event = rows.events[e];
    const auto kind = std::find(event.columns.begin(), event.columns.end(), "kind") - event.columns.begin();
    const bool progress = event.cells[static_cast<std::size_t>(kind)].bytes == "progress";
    if (progress != (e >= first_page && e + 1 < rows.events.size())) die("run events not as expected");
  }
  return rows;
}

// The task row takes the revision and time of `event`, as each change of the run does.
void advance_task(sqlite3* db, const PlainRow& event) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE tasks SET revision = ?1, updated_at = ?2 WHERE task_id = ?3", -1, &st, nullptr) !=
      SQLITE_OK) {
    die("advance");
  }
  const auto cell = [&](const char* name) -> const PlainCell& {
    return event.cells[static_cast<std::size_t>(std::find(event.columns.begin(), event.columns.end(), name) -
                                                event.columns.begin())];
  };
  sqlite3_bind_int64(st, 1, cell("revision").integer);
  sqlite3_bind_text(st, 2, cell("occurred_at").bytes.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, cell("task_id").bytes.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(db) != 1) die("advance task");
  sqlite3_finalize(st);
}

// The plain program: the same rows into fresh databases of the same schema, one commit per page in
// each as the run makes; the beginning and the finish write their task row and events.
double plain_sync_seconds(const fs::path& folder, const SyncRows& rows) {
  { Stores schema = open_stores(folder); }
  sqlite3* library = open_plain(folder / "bdl.db");
  sqlite3* tasks = open_plain(folder / "tasks.db");
  const std::size_t before_pages = rows.events.size() - static_cast<std::size_t>(kSyncPages) - 1;
  const PlainRow& task = rows.task;
  const double took = seconds_of([&] {
    plain_exec(tasks, "BEGIN IMMEDIATE");
    insert_row(tasks, task);
    for (std::size_t e = 0; e < before_pages; ++e) insert_row(tasks, rows.events[e]);
    plain_exec(tasks, "COMMIT");
    for (int p = 0; p < kSyncPages; ++p) {
      plain_exec(library, "BEGIN IMMEDIATE");
      for (const PlainRow& row : rows.library_pages[static_cast<std::size_t>(p)]) insert_row(library, row);
      for (std::size_t i = 0; i < rows.items_per_page; ++i) {
        plain_exec(library, "INSERT INTO bdl_meta (key, value) VALUES ('catalog_updated_seq', '1') "
                            "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)");
      }
      plain_exec(library, "COMMIT");
      plain_exec(tasks, "BEGIN IMMEDIATE");
      const PlainRow& event = rows.events[before_pages + static_cast<std::size_t>(p)];
      advance_task(tasks, event);
      insert_row(tasks, event);
      plain_exec(tasks, "COMMIT");
    }
    plain_exec(tasks, "BEGIN IMMEDIATE");
    advance_task(tasks, rows.events.back());
    insert_row(tasks, rows.events.back());
    plain_exec(tasks, "COMMIT");
  });
  sqlite3_close(library);
  sqlite3_close(tasks);
  return took;
}

void BM_SyncRun(benchmark::State& state) {
  Scratch scratch("sync");
  std::vector<std::string> pages;
  for (int p = 1; p <= kSyncPages; ++p) pages.push_back(library_page(p, kSyncPages));
  const acquisition::TaskEventSink sink = [](orchestrator::TaskEvent) {};
  int round = 0;
  // One run through the provider's road; its time, and the rows it left in `folder`.
  auto sync_run = [&](const fs::path& folder, const std::string& run_id) {
    Stores stores = open_stores(folder);
    auto call = [&](acquisition::LibrarySyncMethod method, json::Value params) {
      auto answer = acquisition::handle_library_sync_request(*stores.tasks, *stores.library, method,
                                                             std::move(params), "2026-02-01T00:00:00.000Z",
                                                             false, sink);
      if (!answer) die("sync request " + std::to_string(static_cast<int>(method)) + ": " + answer.error());
      return std::move(answer).value();
    };
    return seconds_of([&] {
      call(acquisition::LibrarySyncMethod::begin,
           json::parse_json_value_text(R"({"schemaVersion":"0.3","runId":")" + run_id +
                                       R"(","libraryTypes":["bought"]})")
               .value());
      for (int p = 1; p <= kSyncPages; ++p) {
        json::Object o;
        o.insert("schemaVersion", json::Value("0.3"));
        o.insert("runId", json::Value(run_id));
        o.insert("libraryType", json::Value("bought"));
        o.insert("pageNumber", json::Value(static_cast<std::uint64_t>(p)));
        o.insert("sourceUrl", json::Value("https://accounts.booth.pm/library?page=" + std::to_string(p)));
        o.insert("html", json::Value(pages[static_cast<std::size_t>(p - 1)]));
        o.insert("fetchedAt", json::Value("2026-02-01T00:00:00.000Z"));
        const json::Value answer = call(acquisition::LibrarySyncMethod::ingest_page, json::Value(std::move(o)));
        if (answer.get("upsertedCount")->as_unsigned() != 20) die("page not fully ingested");
      }
      const json::Value finished = call(
          acquisition::LibrarySyncMethod::finish,
          json::parse_json_value_text(R"({"schemaVersion":"0.3","runId":")" + run_id + R"(","outcome":"completed"})")
              .value());
      if (finished.get("state")->as_string() != "succeeded") die("sync run did not succeed");
    });
  };
  const std::string kRunId = "catalog-sync-bench";
  (void)sync_run(scratch.root() / "rows", kRunId);
  const SyncRows rows = read_sync_rows(scratch.root() / "rows", kRunId);
  double ours_total = 0;
  double plain_total = 0;
  for (auto _ : state) {
    const fs::path ours_folder = scratch.root() / ("db" + std::to_string(round));
    const fs::path plain_folder = scratch.root() / ("plain" + std::to_string(round));
    double took = 0;
    double plain = 0;
    // Taking turns: a busy disk disturbs both alike.
    if (round % 2 == 0) {
      took = sync_run(ours_folder, kRunId);
      plain = plain_sync_seconds(plain_folder, rows);
    } else {
      plain = plain_sync_seconds(plain_folder, rows);
      took = sync_run(ours_folder, kRunId);
    }
    ++round;
    ours_total += took;
    plain_total += plain;
    state.SetIterationTime(took);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pages_per_s"] = kSyncPages * iterations / ours_total;
  state.counters["items_per_s"] = kSyncPages * 20 * iterations / ours_total;
  state.counters["plain_pages_per_s"] = kSyncPages * iterations / plain_total;
  state.counters["share_of_plain"] = plain_total / ours_total;
  std::size_t library_rows = 0;
  for (const auto& page : rows.library_pages) library_rows += page.size();
  state.counters["plain_library_rows_per_page"] = static_cast<double>(library_rows) / kSyncPages;
}

}  // namespace

BENCHMARK(BM_DownloadBatches)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncRun)->Iterations(bench::smoke_or(5, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
