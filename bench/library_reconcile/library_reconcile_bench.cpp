// Proving imported copies of library content, beside the command-line tools hashing the same
// files; the proofs read back; and the library view over the large warehouse.
//
//   BM_Reconcile    100,000 imported files of 4 KB to 16 MB at scale 1.0 (about 3 GB, 99.6 % of
//                   them 4-64 KB, the rest 64 KB-16 MB, log-uniform), each an imported copy of the
//                   content of a managed library file; warm page cache. One "library.reconcileSources"
//                   task over them through a real task store and runtime, timed from submission
//                   to its end. Anchor in the same run: `openssl dgst -sha256` over the same files with
//                   `xargs -P$(nproc)`. Counter share_of_anchor = anchor time / our time; aim >= 0.9.
//                   Then `load_reconcile_proofs` over the task's events (load_proofs_ms).
//   BM_LibraryList  "library.list" over bench/library_db's large warehouse made a library of
//                   31,000 products and 101,000 copies: every sort order and filter of the route,
//                   the first page of 50 (and one deep page), p50 of 3 each, beside a bare SQL query
//                   of the same page (counter <arm>_x_sql = ours / anchor; aim <= 3 and < 100 ms;
//                   <arm>_p95_ms, and <arm>_cpu_ms / <arm>_cpu_x_sql in thread CPU time),
//                   `list_library_copies` alone and the answer built from every row. Its set-up
//                   compares 12 random requests answered both ways, byte for byte.
//   BM_LibraryListProvider/<percent>
//                   The same library (at <percent> of the large warehouse's shape: 50 gives about
//                   50,000 copies, 100 about 101,000, 400 about 404,000) through the built
//                   kelm-provider, every copy's file there (a small file of the recorded size where
//                   the store says) and 100,000 finished tasks in the task database: the wall time of
//                   the first page after a start (first_page_ms, its process CPU first_page_cpu_ms),
//                   then rounds of three pages right after a page not measured (as a user's burst
//                   of pages comes), title_asc and added_desc alternating, each beside the
//                   bare work of a page in this process (the page's rows joined in SQL and one stat
//                   per copy: anchor_cpu_ms): a page with nothing written since the page before it
//                   (quiet_*), one right after another connection's write to the library database
//                   (after_write_*), and one right after the provider's own one-file
//                   "warehouse.import" and the reconcile it sets off have ended (after_import_*;
//                   import_cpu_ms is theirs), pages with nothing written sent 0.1 s, 1.5 s and 5 s
//                   after the page before them, past the family's idle heap release
//                   (after_gap_100ms_*, after_gap_1500ms_*, after_gap_5s_*), and a page sent as soon as such an
//                   import's task has ended, beside the work it sets off (at_import_end_ms, its wall time; aim: within
//                   1.1x the wall time of the page after an import once idle, at_import_end_x_idle).
//                   Nine rounds, the anchor and one page of each kind taking turns in each, so that
//                   the anchor's own swing cancels. Counters <kind>_cpu_ms (process CPU, p50),
//                   <kind>_system_ms, <kind>_cpu_x_anchor (the median of the per-round ratios,
//                   quartiles _q1 and _q3), <kind>_faults beside anchor_faults (_faults_x_anchor; the
//                   anchor's faults as a new process pays them over a fresh connection, those of
//                   the anchor in this process warm_anchor_faults),
//                   and, where the machine counts them, <kind>_instructions beside
//                   anchor_instructions (user space). Aims, as same-run ratios: every kind of page
//                   within 1.0x its anchor, its page faults within 3x the anchor's; the resident
//                   size 2 s after the pages within 10 MiB of the idle process after its handshake
//                   (idle_MiB, after_pages_MiB); peak <= 200 MiB at 101k copies (VmHWM); a quiet page at the
//                   largest size within 2.2x that at half of it; a task.get sent right behind each
//                   of 20 pages (task_get_p99_ms: from its write to its answer) <= 50 ms. Then the
//                   same with every copy's file and folder gone, the warehouse folder left (counters
//                   missing_*), and with the copies' whole place gone, as on a drive that is not
//                   there (unplugged_*): each kind of page within 1.0x its anchor, the same SQL
//                   without the stats. TELVO_BENCH_BASELINE_PROVIDER names a second program (say,
//                   an earlier build) measured the same way just before, in the same run (counters
//                   base_*).
//
// TELVO_BENCH_SCALE (default 0.1: the file count is scaled, the size spread stays) and
// TELVO_BENCH_DIR (default: the current folder). Disk use is about the files' size.
//
//   TELVO_BENCH_SCALE=0.1 build-bench/bench/bench_library_reconcile
//
// A smoke run: scale 0.001, a five-hundredth of the large warehouse, the provider's library at a
// hundredth of its percent (its smallest size only), 1,000 stored tasks, 3 compared requests, one
// or two samples (rounds) each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_counters.hpp"
#include "bench_files.hpp"
#include "bench_process.hpp"
#include "bench_provider.hpp"
#include "bench_smoke.hpp"
#include "bench_task_rows.hpp"
#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/library_query.hpp"
#include "acquisition/library_views/library_reconcile.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "library_db/library_generator.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace telvo;
using bench::quoted;
using bench::Scratch;
using bench::seconds_of;

constexpr std::size_t kFullFiles = 100'000;
constexpr std::size_t kFilesPerItem = 1'000;
constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

double scale() { return bench::bench_scale(bench::smoke_or(0.1, 0.001)); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "library_reconcile bench: %s\n", what.c_str());
  std::exit(1);
}



void run(const std::string& command) {
  if (!bench::run_shell(command)) die("failed: " + command);
}


// Rows written straight into the migrated library database, in one transaction.
class Loader {
 public:
  explicit Loader(const fs::path& db) {
    if (sqlite3_open(db.c_str(), &db_) != SQLITE_OK) die("open " + db.string());
    exec("PRAGMA foreign_keys = ON; BEGIN");
  }
  ~Loader() { sqlite3_close(db_); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  void row(const char* sql, const std::vector<std::string>& values) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].c_str(), static_cast<int>(values[i].size()),
                        SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
  }
  void commit() { exec("COMMIT"); }

 private:
  sqlite3* db_ = nullptr;
};

std::string hex_id(std::size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "whi-%016zx", n);
  return buffer;
}

struct Seeded {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// The imported files under `root` and their rows: per file a managed library file row (its
// stored file is not needed) and an imported copy of the same content.
Seeded seed_library(const fs::path& db, const fs::path& root, std::size_t files) {
  Loader load(db);
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> small(std::log(4096.0), std::log(65536.0));
  std::uniform_real_distribution<double> large(std::log(65536.0), std::log(16.0 * 1024 * 1024));
  load.row("INSERT INTO products (product_id, native_product_id, source_url, status, content_hash, observed_at, "
           "processor_version, library_type) VALUES ('booth:1', '1', 'https://booth.pm/ja/items/1', 'complete', ?1, "
           "?2, 'bench', 'bought')",
           {"sha256:" + std::string(64, 'a'), kAt});
  Seeded seeded;
  std::vector<std::uint64_t> block;
  std::string current_item;
  for (std::size_t i = 0; i < files; ++i) {
    const double log_size = rng() % 1000 < 996 ? small(rng) : large(rng);
    const auto size = static_cast<std::uint64_t>(std::exp(log_size));
    block.resize(size / 8 + 1);
    for (auto& word : block) word = rng();
    const std::string_view content(reinterpret_cast<const char*>(block.data()), size);
    core::Sha256 sha;
    sha.update(content);
    const std::string digest = std::string(core::kSha256Prefix) + sha.finish_hex();

    if (i % kFilesPerItem == 0) {
      current_item = hex_id(1'000'000 + i / kFilesPerItem);
      load.row("INSERT INTO warehouse_items (warehouse_item_id, display_name, folder_name, kind, created_at) "
               "VALUES (?1, ?1, ?1, 'imported_material', ?2)",
               {current_item, kAt});
      fs::create_directories(root / current_item);
    }
    const std::string name = "file-" + std::to_string(i) + ".bin";
    const fs::path stored = root / current_item / name;
    std::FILE* out = std::fopen(stored.c_str(), "wb");
    if (out == nullptr || std::fwrite(content.data(), 1, content.size(), out) != content.size()) die("write");
    std::fclose(out);

    const std::string managed = hex_id(i);
    const std::string id = std::to_string(i + 1);
    load.row("INSERT INTO local_artifacts (artifact_sha256, size_bytes, inspection_state, download_id, first_seen_at) "
             "VALUES (?1, CAST(?2 AS INTEGER), 'inspected', ?3, ?4)",
             {digest, std::to_string(size), "dl-" + id, kAt});
    load.row("INSERT INTO product_downloadables (downloadable_id, product_id, anchor_text, first_seen_at, "
             "last_seen_at, library_type) VALUES (CAST(?1 AS INTEGER), 'booth:1', ?2, ?3, ?3, 'bought')",
             {id, name, kAt});
    load.row("INSERT INTO warehouse_items (warehouse_item_id, display_name, folder_name, kind, created_at) "
             "VALUES (?1, ?1, ?1, 'downloaded_material', ?2)",
             {managed, kAt});
    load.row("INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, "
             "role, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'original', ?6)",
             {"cpy-lib-" + id, digest, managed, name, (root / managed / name).string(), kAt});
    load.row("INSERT INTO managed_library_files (downloadable_id, copy_id, download_id, bound_at) "
             "VALUES (CAST(?1 AS INTEGER), ?2, ?3, ?4)",
             {id, "cpy-lib-" + id, "dl-" + id, kAt});
    load.row("INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, "
             "role, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'original', ?6)",
             {"cpy-imp-" + id, digest, current_item, name, stored.string(), kAt});
    seeded.bytes += size;
    ++seeded.files;
  }
  load.commit();
  return seeded;
}

void BM_Reconcile(benchmark::State& state) {
  Scratch scratch("reconcile");
  const fs::path root = scratch.root() / "warehouse";
  fs::create_directories(root);
  fs::create_directories(scratch.root() / "db");
  auto opened = bdl_store::open_bdl_store(scratch.root() / "db" / "bdl.db");
  if (!opened) die("library: " + opened.error().to_string());
  std::shared_ptr<bdl_store::BdlStore> library = std::move(opened).value();
  const auto files = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(kFullFiles) * scale()));
  const Seeded seeded = seed_library(scratch.root() / "db" / "bdl.db", root, files);
  run("sync");

  int round = 0;
  for (auto _ : state) {
    // Warm page cache for both.
    run("find " + quoted(root) + " -type f -print0 | xargs -0 cat >/dev/null");
    const double anchor = seconds_of([&] {
      run(bench::openssl_hash_files(root));
    });

    auto tasks = orchestrator::open_task_store(scratch.root() / "db" / ("tasks-" + std::to_string(round++) + ".db"));
    if (!tasks) die("task store: " + tasks.error().to_string());
    auto runtime = orchestrator::open_task_runtime(*tasks, std::make_shared<core::SystemClock>(),
                                                   std::make_shared<core::SequentialTaskIdGenerator>());
    if (!runtime) die("runtime");
    acquisition::LibraryMaintenanceLocks locks;

    std::vector<bdl_store::LibraryCopyRow> selected;
    const double listing = seconds_of([&] {
      auto removed = bdl_store::list_removed_local_entry_ids(*library);
      auto rows = bdl_store::list_original_copies_sharing_content(*library);
      if (!removed || !rows) die("listing");
      selected = acquisition::select_reconcile_copies(*rows, *removed);
    });
    if (selected.size() != seeded.files) die("not every imported copy was selected");

    std::string task_id;
    json::Value result;
    const double ours = seconds_of([&] {
      acquisition::ReconcileTaskInput input;
      input.copies = selected;
      input.reconcile_key = "sync:bench";
      input.managed_root = root;
      input.library = library;
      input.locks = &locks;
      orchestrator::TaskSpec spec;
      spec.correlation_id = "library-reconcile:sync:bench";
      spec.body = acquisition::reconcile_sources_task_body(std::move(input));
      auto accepted = (*runtime)->submit_task_idempotent(
          std::move(spec), orchestrator::IdempotencyRequest{std::string(acquisition::kReconcileCommandKind),
                                                            "sync:bench", acquisition::reconcile_fingerprint(selected)});
      if (!accepted) die("submit");
      task_id = accepted->task_id;
      for (;;) {
        auto task = (*tasks)->load_task(task_id);
        if (!task || !*task) die("task row");
        if (orchestrator::is_terminal_state((*task)->state)) {
          if ((*task)->state != orchestrator::TaskState::succeeded || !(*task)->result) die("reconcile did not succeed");
          result = *(*task)->result;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    if (result.get("matched")->as_unsigned() != seeded.files) die("not every copy was proved present");
    while (true) {
      auto active = (*runtime)->list_active_runtime_tasks();
      if (!active || std::all_of(active->begin(), active->end(),
                                 [](const auto& t) { return orchestrator::is_terminal_state(t.state); })) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::size_t proofs = 0;
    const double load_proofs = seconds_of([&] {
      auto loaded = acquisition::load_reconcile_proofs(**tasks);
      if (!loaded) die("load proofs");
      proofs = loaded->size();
    });
    if (proofs != seeded.files) die("proofs read back: " + std::to_string(proofs));

    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["anchor_s"] = anchor;
    state.counters["ours_MBps"] = static_cast<double>(seeded.bytes) / 1e6 / ours;
    state.counters["anchor_MBps"] = static_cast<double>(seeded.bytes) / 1e6 / anchor;
    state.counters["share_of_anchor"] = anchor / ours;
    state.counters["listing_ms"] = listing * 1e3;
    state.counters["load_proofs_ms"] = load_proofs * 1e3;
  }
  state.counters["files"] = static_cast<double>(seeded.files);
  state.counters["MB"] = static_cast<double>(seeded.bytes) / 1e6;
  state.counters["scale"] = scale();
  state.counters["workers"] = std::max(1u, std::thread::hardware_concurrency());
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

// The large warehouse made a large library: 11,000 more products that are only on library lists
// (31,000 products, 101,000 copies), and titles, shops, prices, categories, publication times
// and memberships on every product, so that each sort order and filter has work. `fraction` scales
// the products added as the warehouse is scaled.
void enrich_library(const fs::path& db, double fraction) {
  Loader load(db);
  const auto added = std::max<std::size_t>(1, static_cast<std::size_t>(11000 * fraction + 0.5));
  load.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(added) + ") "
      "INSERT INTO products (product_id, native_product_id, source_url, status, content_hash, observed_at, "
      "processor_version, library_type) SELECT 'booth:8' || printf('%07d', i), '8' || printf('%07d', i), "
      "'https://booth.pm/ja/items/8' || printf('%07d', i), 'complete', 'sha256:' || printf('%064d', i), "
      "'2026-01-01T00:00:00.000Z', 'bench', 'bought' FROM n");
  load.exec(
      "UPDATE products SET title = CASE rowid % 2 WHEN 0 THEN 'Item ' ELSE 'item ' END || (rowid % 1000) || "
      "CASE rowid % 3 WHEN 0 THEN ' Dress' WHEN 1 THEN ' Hair' ELSE ' Shoes' END, "
      "shop_name = CASE WHEN rowid % 50 = 0 THEN NULL ELSE 'Shop ' || (rowid % 211) END, "
      "price_amount = CASE WHEN rowid % 40 = 0 THEN NULL ELSE CAST((rowid * 37) % 5000 AS TEXT) END, "
      "price_currency = CASE WHEN rowid % 40 = 0 THEN NULL ELSE 'JPY' END, "
      "source_category = CASE rowid % 5 WHEN 0 THEN NULL ELSE 'Cat ' || (rowid % 5) END, "
      "source_published_at = CASE WHEN rowid % 30 = 0 THEN NULL ELSE "
      "strftime('%Y-%m-%dT%H:%M:%S.000Z', 1600000000 + rowid * 3607, 'unixepoch') END");
  load.exec(
      "INSERT INTO product_library_memberships (product_id, library_type, first_seen_at, last_seen_at) "
      "SELECT product_id, CASE rowid % 3 WHEN 0 THEN 'bought' WHEN 1 THEN 'gifts' ELSE 'free_downloads' END, "
      "strftime('%Y-%m-%dT%H:%M:%S.000Z', 1700000000 + rowid * 300, 'unixepoch'), '2026-01-01T00:00:00.000Z' "
      "FROM products WHERE rowid % 10 <> 0");
  load.commit();
}

// A bare SQL query for the same page: the products of the library with the columns a row shows,
// filtered and ordered by the sort's key, one page cut by LIMIT/OFFSET.
std::string anchor_sql(const std::string& sort, const std::string& filter) {
  std::string order = "p.product_id DESC";
  if (sort == "shop_asc") order = "p.shop_name IS NULL, lower(p.shop_name), p.product_id DESC";
  if (sort == "title_asc") order = "lower(p.title), p.product_id DESC";
  if (sort == "title_desc") order = "lower(p.title) DESC, p.product_id DESC";
  if (sort == "price_asc") order = "p.price_amount IS NULL, CAST(p.price_amount AS REAL), p.product_id DESC";
  if (sort == "price_desc") order = "p.price_amount IS NULL, CAST(p.price_amount AS REAL) DESC, p.product_id DESC";
  if (sort == "added_asc" || sort == "added_desc") {
    order = std::string("(SELECT MIN(first_seen_at) FROM product_library_memberships m WHERE "
                        "m.product_id = p.product_id)") +
            (sort == "added_desc" ? " DESC" : "") + ", p.product_id DESC";
  }
  if (sort == "size_desc") {
    order = "(SELECT SUM(a.size_bytes) FROM managed_library_files f JOIN artifact_copies c ON c.copy_id = f.copy_id "
            "JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 JOIN product_downloadables d ON "
            "d.downloadable_id = f.downloadable_id WHERE d.product_id = p.product_id) DESC, p.product_id DESC";
  }
  if (sort == "published_desc") order = "p.source_published_at IS NULL, p.source_published_at DESC, p.product_id DESC";
  return "SELECT p.product_id, p.title, p.shop_name, p.variant_name, p.price_amount, p.price_currency, "
         "p.availability, p.source_category, p.source_published_at, "
         "(SELECT group_concat(library_type) FROM product_library_memberships m WHERE m.product_id = p.product_id) "
         "FROM products p WHERE p.status = 'complete' " +
         filter + " ORDER BY " + order + " LIMIT 50";
}

// The anchor's WHERE part for one of the route's filters.
std::string anchor_filter(const std::string& name, const std::string& value) {
  if (name == "source" && value != "all" && value != "local" && value != "imported") {
    return "AND EXISTS (SELECT 1 FROM product_library_memberships m WHERE m.product_id = p.product_id AND "
           "m.library_type = '" + value + "')";
  }
  if (name == "text") return "AND instr(lower(p.title), '" + value + "') > 0";
  if (name == "sourceCategory") return "AND p.source_category = '" + value + "'";
  return "";
}

// Wall and thread CPU time of one call: on a shared machine the CPU time compares the arms of
// one run even when the wall time waits for a core.
struct Took {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Took took_of(const std::function<void()>& f) {
  const double cpu = thread_cpu_ms();
  const double wall = seconds_of(f) * 1e3;
  return {wall, thread_cpu_ms() - cpu};
}

Took anchor_took(sqlite3* db, const std::string& sql) {
  return took_of([&] {
           sqlite3_stmt* stmt = nullptr;
           if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
           std::size_t rows = 0;
           while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
           sqlite3_finalize(stmt);
           benchmark::DoNotOptimize(rows);
         });
}

// Random requests over the whole route: each answer of the paged query must equal, byte for
// byte, the answer built from every row.
std::size_t compare_old_and_new(const acquisition::LibraryQuerySources& sources, std::size_t rounds) {
  std::mt19937_64 rng(36);
  const std::vector<std::string> sorts = {"",          "shop_asc",  "added_asc",  "added_desc",    "title_asc",
                                          "title_desc", "price_asc", "price_desc", "size_desc", "published_desc"};
  const std::vector<std::string> source_words = {"all", "bought", "gifts", "free_downloads", "imported", "local"};
  const std::vector<std::string> states = {"all", "missing", "attention", "downloaded", "cloud_only", "in_progress"};
  const std::vector<std::string> texts = {"", "dress", "item 1", "whi-", "zip", "booth:8", "shop 7"};
  for (std::size_t i = 0; i < rounds; ++i) {
    const bool newest = rng() % 4 != 0;
    std::string params = std::string(R"({"schemaVersion":")") + (newest ? "0.3" : "0.1") + "\"";
    const std::string& sort = sorts[rng() % sorts.size()];
    if (newest && !sort.empty()) params += R"(,"sort":")" + sort + "\"";
    if (rng() % 2 == 0) params += R"(,"source":")" + source_words[rng() % source_words.size()] + "\"";
    if (rng() % 3 == 0) params += R"(,"state":")" + states[rng() % states.size()] + "\"";
    if (rng() % 3 == 0) params += R"(,"text":")" + texts[rng() % texts.size()] + "\"";
    if (rng() % 4 == 0) params += rng() % 2 == 0 ? R"(,"sourceCategory":null)" : R"(,"sourceCategory":"Cat 2")";
    if (rng() % 6 == 0) params += R"(,"availabilityStatus":"unknown")";
    if (rng() % 8 == 0) params += R"(,"descriptionLinksTo":"booth:9000001")";
    params += R"(,"limit":)" + std::to_string(1 + rng() % 200);
    params += R"(,"offset":)" + std::to_string(rng() % 3 == 0 ? rng() % 30000 : rng() % 200) + "}";
    auto paged = acquisition::handle_library_query(sources, json::parse_json_value_text(params).value());
    auto whole = acquisition::handle_library_query_all_rows(sources, json::parse_json_value_text(params).value());
    if (!paged || !whole) {
      die("library.list failed (" + (paged ? std::string("-") : paged.error()) + ", " +
          (whole ? std::string("-") : whole.error()) + "): " + params);
    }
    if (json::to_compact_string(*paged) != json::to_compact_string(*whole)) die("paged answer differs: " + params);
    std::fprintf(stderr, "compared %zu: %s\n", i + 1, params.c_str());
  }
  return rounds;
}

void BM_LibraryList(benchmark::State& state) {
  Scratch scratch("library-list");
  fs::create_directories(scratch.root() / "store");
  const fs::path db_path = scratch.root() / "store" / "bdl.db";
  auto opened = bdl_store::open_bdl_store(db_path);
  if (!opened) die("library: " + opened.error().to_string());
  const bench::WarehouseLoad loaded = bench::load_warehouse_workload(
      db_path.string(), bench::smoke_run() ? bench::scaled_shape({}, 0.002) : bench::WarehouseShape{}, 42,
      (scratch.root() / "files").string(), false);
  enrich_library(db_path, bench::smoke_or(1.0, 0.01));
  bdl_store::BdlStore& store = **opened;
  acquisition::LibraryMaintenanceLocks locks;
  acquisition::LibraryQuerySources sources;
  sources.library = &store;
  sources.warehouse_root = "/warehouse";
  sources.checks = &locks.library_checks;
  sources.list_download_batches = [] { return Result<std::vector<json::Value>, std::string>(std::vector<json::Value>{}); };
  sqlite3* anchor_db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &anchor_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("anchor open");

  const std::size_t compared = compare_old_and_new(sources, bench::smoke_or<std::size_t>(12, 3));

  // Every sort order, then every filter of the route (first page of 50, "0.3").
  struct Arm {
    std::string name;
    std::string params;
    std::string anchor;
  };
  std::vector<Arm> arms;
  for (const char* sort : {"shop_asc", "added_asc", "added_desc", "title_asc", "title_desc", "price_asc", "price_desc",
                           "size_desc", "published_desc"}) {
    arms.push_back({std::string("sort_") + sort, std::string(R"({"schemaVersion":"0.3","sort":")") + sort + "\"}",
                    anchor_sql(sort, "")});
  }
  for (const char* source : {"bought", "gifts", "free_downloads", "imported", "local"}) {
    arms.push_back({std::string("source_") + source,
                    std::string(R"({"schemaVersion":"0.3","sort":"title_asc","source":")") + source + "\"}",
                    anchor_sql("title_asc", anchor_filter("source", source))});
  }
  for (const char* word : {"missing", "attention", "downloaded", "cloud_only", "in_progress"}) {
    arms.push_back({std::string("state_") + word,
                    std::string(R"({"schemaVersion":"0.3","sort":"title_asc","state":")") + word + "\"}",
                    anchor_sql("title_asc", "")});
  }
  arms.push_back({"text", R"({"schemaVersion":"0.3","sort":"title_asc","text":"dress"})",
                  anchor_sql("title_asc", anchor_filter("text", "dress"))});
  arms.push_back({"category", R"({"schemaVersion":"0.3","sort":"title_asc","sourceCategory":"Cat 2"})",
                  anchor_sql("title_asc", anchor_filter("sourceCategory", "Cat 2"))});
  arms.push_back({"availability", R"({"schemaVersion":"0.3","sort":"title_asc","availabilityStatus":"unknown"})",
                  anchor_sql("title_asc", "")});
  arms.push_back({"links", R"({"schemaVersion":"0.3","descriptionLinksTo":"booth:9000001"})", anchor_sql("", "")});
  arms.push_back({"deep_page", R"({"schemaVersion":"0.3","sort":"title_asc","offset":20000})",
                  anchor_sql("title_asc", "") + " OFFSET 20000"});

  const int kSamples = bench::smoke_or(3, 1);
  for (auto _ : state) {
    double total = 0;
    std::vector<double> all_ms;
    for (const auto& arm : arms) {
      std::vector<double> ours;
      std::vector<double> ours_cpu;
      std::vector<double> anchor;
      std::vector<double> anchor_cpu;
      for (int i = 0; i < kSamples; ++i) {
        // Alternate the arms so that a busy machine disturbs both alike.
        const Took bare = anchor_took(anchor_db, arm.anchor);
        anchor.push_back(bare.wall_ms);
        anchor_cpu.push_back(bare.cpu_ms);
        const Took took = took_of([&] {
          auto answer = acquisition::handle_library_query(sources, json::parse_json_value_text(arm.params).value());
          if (!answer) die("library.list: " + answer.error());
          benchmark::DoNotOptimize(answer);
        });
        ours.push_back(took.wall_ms);
        ours_cpu.push_back(took.cpu_ms);
        total += took.wall_ms / 1e3;
      }
      all_ms.insert(all_ms.end(), ours.begin(), ours.end());
      const double ours_p50 = percentile(ours, 0.5);
      const double anchor_p50 = percentile(anchor, 0.5);
      const double cpu_p50 = percentile(ours_cpu, 0.5);
      const double anchor_cpu_p50 = percentile(anchor_cpu, 0.5);
      state.counters[arm.name + "_ms"] = ours_p50;
      state.counters[arm.name + "_p95_ms"] = percentile(ours, 0.95);
      state.counters[arm.name + "_x_sql"] = ours_p50 / anchor_p50;
      state.counters[arm.name + "_cpu_ms"] = cpu_p50;
      state.counters[arm.name + "_cpu_x_sql"] = cpu_p50 / anchor_cpu_p50;
      std::fprintf(stderr, "%s: %.0f ms (p95 %.0f, cpu %.0f), bare SQL %.1f ms (cpu %.1f)\n", arm.name.c_str(),
                   ours_p50, percentile(ours, 0.95), cpu_p50, anchor_p50, anchor_cpu_p50);
    }
    state.counters["list_p50_ms"] = percentile(all_ms, 0.5);
    state.counters["list_p95_ms"] = percentile(all_ms, 0.95);
    state.SetIterationTime(total / static_cast<double>(all_ms.size()));
    std::vector<double> copies_ms;
    for (int i = 0; i < kSamples; ++i) {
      copies_ms.push_back(seconds_of([&] {
                            auto rows = bdl_store::list_library_copies(store);
                            if (!rows) die("list_library_copies");
                            benchmark::DoNotOptimize(rows);
                          }) *
                          1e3);
    }
    state.counters["copies_p50_ms"] = percentile(copies_ms, 0.5);
    // The other whole-library reads of the gathering, alone.
    state.counters["entries_ms"] = seconds_of([&] {
                                     auto cards = bdl_store::list_warehouse_entries(
                                         store, bdl_store::ArtifactMode::UseOriginalUnitypackage);
                                     if (!cards) die("list_warehouse_entries");
                                   }) *
                                   1e3;
    state.counters["products_ms"] = seconds_of([&] {
                                      auto products = bdl_store::list_all_catalog_products(store);
                                      if (!products) die("list_all_catalog_products");
                                    }) *
                                    1e3;
    const double whole = seconds_of([&] {
      auto answer = acquisition::handle_library_query_all_rows(
          sources, json::parse_json_value_text(R"({"schemaVersion":"0.3","sort":"title_asc"})").value());
      if (!answer) die("library.list (every row)");
    });
    state.counters["every_row_title_asc_ms"] = whole * 1e3;
  }
  sqlite3_close(anchor_db);
  state.counters["compared_requests"] = static_cast<double>(compared);
  state.counters["copies"] = static_cast<double>(loaded.copies);
  state.counters["items"] = static_cast<double>(loaded.items);
}

// The provider's /proc stat from its third field on (after the command's closing parenthesis).
std::string stat_after_name(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) die("no /proc stat for the provider");
  char text[4096] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr || n == 0) die("unreadable /proc stat");
  return rest + 2;
}

// The process's user and system CPU time so far (the system part too, when asked), and its peak
// resident size.
double process_cpu_ms(pid_t pid, double* system_ms = nullptr) {
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const std::string rest = stat_after_name(pid);
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(rest.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    die("unreadable /proc stat fields");
  }
  const double tick_ms = 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  if (system_ms != nullptr) *system_ms = static_cast<double>(stime) * tick_ms;
  return static_cast<double>(utime + stime) * tick_ms;
}

double peak_mib(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) die("no /proc status for the provider");
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib / 1024.0;
}

// The process's page faults so far, minor and major (fields 10 and 12 of its stat).
double process_faults(pid_t pid) {
  const std::string rest = stat_after_name(pid);
  unsigned long long minflt = 0, majflt = 0;
  if (std::sscanf(rest.c_str(), "%*c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &minflt, &majflt) != 2) {
    die("unreadable /proc stat fault fields");
  }
  return static_cast<double>(minflt + majflt);
}

const std::size_t kStoredTasks = bench::smoke_or<std::size_t>(100'000, 1'000);

// A finished task history in the provider's task database, made the way the provider makes it.
void store_task_history(const fs::path& tasks_db) {
  {
    auto tasks = orchestrator::open_task_store(tasks_db);
    if (!tasks) die("task store: " + tasks.error().to_string());
  }
  bench::fill_finished_tasks(tasks_db, kStoredTasks);
}

// Every copy made present: the stored paths moved under `warehouse` (canonical, as the presence
// check compares it) and a file of the recorded size written at each. Gives the number of files.
std::size_t make_copies_present(const fs::path& db_path, const fs::path& warehouse) {
  const std::string root = fs::canonical(warehouse).string();
  {
    Loader load(db_path);
    load.row("UPDATE artifact_copies SET stored_path = ?1 || substr(stored_path, length('/warehouse') + 1) "
             "WHERE substr(stored_path, 1, 11) = '/warehouse/'",
             {root});
    load.commit();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("open for files");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT c.stored_path, COALESCE(a.size_bytes, 0) FROM artifact_copies c "
                         "LEFT JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(db));
  }
  std::size_t files = 0;
  fs::path last_folder;
  std::string content;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const fs::path path(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    if (path.parent_path() != last_folder) {
      last_folder = path.parent_path();
      fs::create_directories(last_folder);
    }
    content.assign(static_cast<std::size_t>(sqlite3_column_int64(stmt, 1)), 'x');
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(content.data(), 1, content.size(), out) != content.size()) {
      die("write " + path.string());
    }
    std::fclose(out);
    ++files;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return files;
}

// Steps a statement to its end, reading every column of every row as text; `each` gets the row.
std::size_t read_all_rows(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& each = {}) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  std::size_t rows = 0;
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      sqlite3_column_text(stmt, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    if (each) each(stmt);
    ++rows;
  }
  sqlite3_finalize(stmt);
  benchmark::DoNotOptimize(bytes);
  return rows;
}

// The bare work of a page, in this process: the library's products with their memberships, every
// copy joined with its artifact, item and binding, the artifact mappings, all in plain SQL, and
// (with `files_present`) one stat of each copy's file; then the bare SQL page. With the files
// there it dies unless every copy's file is.
Took anchor_page_took(sqlite3* db, bool files_present) {
  std::size_t copies = 0;
  std::size_t present = 0;
  const Took took = took_of([&] {
    read_all_rows(db,
                  "SELECT p.product_id, p.title, p.shop_name, p.variant_name, p.price_amount, p.price_currency, "
                  "p.availability, p.source_category, p.source_published_at, m.library_type, m.first_seen_at "
                  "FROM products p LEFT JOIN product_library_memberships m ON m.product_id = p.product_id");
    read_all_rows(db, "SELECT artifact_sha256, product_id FROM artifact_mappings");
    copies = read_all_rows(
        db,
        "SELECT c.copy_id, c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path, c.role, "
        "c.created_at, a.size_bytes, a.inspection_state, i.kind, i.display_name, i.folder_name, f.downloadable_id, "
        "d.product_id FROM artifact_copies c LEFT JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
        "JOIN warehouse_items i ON i.warehouse_item_id = c.warehouse_item_id "
        "LEFT JOIN managed_library_files f ON f.copy_id = c.copy_id "
        "LEFT JOIN product_downloadables d ON d.downloadable_id = f.downloadable_id",
        [&](sqlite3_stmt* stmt) {
          if (!files_present) return;
          struct stat st {};
          if (::lstat(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)), &st) == 0 &&
              S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == sqlite3_column_int64(stmt, 7)) {
            ++present;
          }
        });
    read_all_rows(db, anchor_sql("title_asc", "").c_str());
  });
  if (files_present && present != copies) {
    die("not every copy's file is there: " + std::to_string(present) + " of " + std::to_string(copies));
  }
  return took;
}

// Page CPU by number of copies (files there, nothing written before the page), for the ratio of
// the largest library to the one at half its size.
std::map<std::size_t, double>& page_cpu_by_copies() {
  static std::map<std::size_t, double> measured;
  return measured;
}

std::string request_frame(const std::string& id, const std::string& method, const std::string& params,
                          const std::string& kind = "query") {
  return R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":"request","payload":{"contractVersion":"0.1",)"
         R"("requestId":")" + id + R"(","correlationId":"c-)" + id + R"(","kind":")" + kind + R"(","method":")" +
         method + R"(","params":)" + params + "}}";
}

// Reads frames until the response to `id`; the line.
std::string answer_to(bench::Provider& provider, const std::string& id) {
  const std::string marker = "\"frameId\":\"" + id + "\"";
  for (;;) {
    std::string line = provider.read_line();
    if (line.find(marker) != std::string::npos) return line;
  }
}

// Reads frames until the response to `id`; true when it succeeded.
bool answered_ok(bench::Provider& provider, const std::string& id) {
  return answer_to(provider, id).find("\"ok\":true") != std::string::npos;
}

// A text member of a frame line, as written ("name":"value"); empty when missing.
std::string text_in_line(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return line.substr(from, line.find('"', from) - from);
}

// A write to the library database by another connection (this process's), as another process
// of the user's would make: one row of the metadata table, committed.
void write_by_another_connection(const fs::path& db_path, int n) {
  Loader load(db_path);
  load.row("INSERT INTO bdl_meta (key, value) VALUES ('bench_touch', ?1) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {std::to_string(n)});
  load.commit();
}

// Waits until the process has used no CPU over 200 ms (its clock ticks by 10 ms): the work an
// import sets off after its task (the reconcile of imported copies) has ended. Gives the CPU it
// used meanwhile.
double wait_until_idle(pid_t pid) {
  const double from = process_cpu_ms(pid);
  double before = from;
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double now = process_cpu_ms(pid);
    if (now - before < 10) return now - from;
    before = now;
  }
  die("the provider did not come to rest within two minutes");
}

// The provider's own write: a one-file "warehouse.import" of a folder of its own, followed to the
// end of its task (task.get every 5 ms) and, with `until_idle`, of the work it sets off. Gives the
// CPU of it all.
double import_one_file(bench::Provider& provider, const fs::path& folder, int n, bool until_idle = true) {
  const double cpu_before = process_cpu_ms(provider.pid());
  const fs::path source = folder / ("import-" + std::to_string(n));
  fs::create_directories(source);
  std::FILE* out = std::fopen((source / ("pack-" + std::to_string(n) + ".unitypackage")).c_str(), "wb");
  if (out == nullptr) die("import file");
  const std::string content = "bench import " + std::to_string(n) + std::string(4000, 'p');
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
  const std::string id = "import" + std::to_string(n);
  provider.send(request_frame(id, "warehouse.import", R"({"sourceFolders":[")" + source.string() + R"("]})",
                              "command") +
                "\n");
  const std::string receipt = answer_to(provider, id);
  const std::string task = text_in_line(receipt, "taskId");
  if (task.empty()) die("warehouse.import gave no task: " + receipt.substr(0, 400));
  for (int poll = 0;; ++poll) {
    const std::string probe = id + "-" + std::to_string(poll);
    provider.send(request_frame(probe, "task.get", R"({"taskId":")" + task + R"("})") + "\n");
    const std::string state = text_in_line(answer_to(provider, probe), "state");
    if (state == "succeeded") break;
    if (state != "queued" && state != "preparing" && state != "running") die("the import ended " + state);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (until_idle) (void)wait_until_idle(provider.pid());
  return process_cpu_ms(provider.pid()) - cpu_before;
}

// The kinds of page measured: one with nothing written since the page before it, one right after
// another connection's write, one right after the provider's own one-file import, and, with nothing
// written either, ones sent 0.1 s, 1.5 s and 5 s after the page before them (a user back at the
// library view after a pause; a smoke run waits 10, 20 and 30 ms).
enum class PageKind { quiet, after_write, after_import, after_gap_short, after_gap_1500ms, after_gap_5s };
constexpr std::array<const char*, 6> kPageKindNames = {"quiet",           "after_write",      "after_import",
                                                       "after_gap_100ms", "after_gap_1500ms", "after_gap_5s"};
const std::array<std::chrono::milliseconds, 6> kPageKindGaps = {std::chrono::milliseconds(0),
                                                                std::chrono::milliseconds(0),
                                                                std::chrono::milliseconds(0),
                                                                std::chrono::milliseconds(bench::smoke_or(100, 10)),
                                                                std::chrono::milliseconds(bench::smoke_or(1500, 20)),
                                                                std::chrono::milliseconds(bench::smoke_or(5000, 30))};

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

// The median of `samples` with its quartiles.
struct Spread {
  double q1 = 0;
  double median = 0;
  double q3 = 0;
};
Spread spread_of(const std::vector<double>& samples) {
  return {percentile(samples, 0.25), percentile(samples, 0.5), percentile(samples, 0.75)};
}

// What one page or anchor cost: CPU, page faults, user-space instructions (none where not
// counted).
struct Cost {
  double cpu_ms = 0;
  double system_ms = 0;
  double faults = 0;
  std::optional<double> instructions;
};

// This thread's time in the kernel so far, in milliseconds.
double thread_system_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
}

// The anchor's cost, in this thread.
Cost anchor_cost(sqlite3* db, bool files_present) {
  const bench::InstructionCounter counter = bench::InstructionCounter::this_thread();
  const std::optional<double> instructions_before = counter.read();
  const double faults_before = bench::thread_page_faults();
  const double system_before = thread_system_ms();
  Cost cost;
  cost.cpu_ms = anchor_page_took(db, files_present).cpu_ms;
  cost.system_ms = thread_system_ms() - system_before;
  cost.faults = bench::thread_page_faults() - faults_before;
  if (const std::optional<double> after = counter.read(); after && instructions_before) {
    cost.instructions = *after - *instructions_before;
  }
  return cost;
}

// The anchor's page faults as a program of its own pays them: a new process (spawned, not forked,
// so that it shares none of this one's pages) opens a fresh connection and does the bare work of a
// page once; its faults from the open to the end, its start-up left out.
double fresh_process_anchor_faults(const fs::path& db_path, bool files_present) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char self[] = "/proc/self/exe";
  char flag[] = "--fresh-anchor";
  std::string db = db_path.string();
  char present[] = "present";
  char missing[] = "missing";
  char* argv[] = {self, flag, db.data(), files_present ? present : missing, nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, self, &actions, nullptr, argv, environ) != 0) die("spawn the fresh anchor");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) die("the fresh anchor failed");
  return std::stod(text);
}

// The child's side of `fresh_process_anchor_faults`: prints its faults over the page's bare work.
int run_fresh_anchor(const char* db_path, bool files_present) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  (void)anchor_page_took(db, files_present);
  sqlite3_close(db);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  std::printf("%ld\n", (after.ru_minflt + after.ru_majflt) - (before.ru_minflt + before.ru_majflt));
  return 0;
}

// One provider program through a start, a first page, pages of each kind, each beside the bare
// work of a page in this process, and task.get probes; its counters take `prefix`.
// `files_present`: every copy's file is there, else none is (nor its folder), and the anchor is
// the SQL alone. Gives the first page's wall time in ms.
double measure_provider(benchmark::State& state, const std::string& binary, const std::string& prefix,
                        const fs::path& root, const fs::path& scratch_root, const fs::path& db_path,
                        sqlite3* anchor_db, std::size_t copies, bool files_present) {
  const std::string first_params = R"({"schemaVersion":"0.3","sort":"title_asc"})";
  const std::vector<std::string> page_params = {first_params, R"({"schemaVersion":"0.3","sort":"added_desc"})"};
  bench::Provider provider(binary, root,
                           {"TELVO_WAREHOUSE_ROOT=" + (scratch_root / "warehouse").string()});
  const double start_ms = seconds_of([&] { provider.handshake(); }) * 1e3;
  const pid_t pid = provider.pid();
  const double idle_mib = bench::status_mib(pid, "VmRSS");
  double cpu_before = process_cpu_ms(pid);
  const double first_ms = seconds_of([&] {
                            provider.send(request_frame("first", "library.list", first_params) + "\n");
                            if (!answered_ok(provider, "first")) die("the first page failed");
                          }) * 1e3;
  const double first_cpu = process_cpu_ms(pid) - cpu_before;

  // Rounds of one anchor and one page of each kind taking turns, so that a busy machine disturbs
  // all alike; each page is judged against its own round's anchor.
  const bench::InstructionCounter page_instructions = bench::InstructionCounter::process(pid);
  std::array<std::vector<double>, kPageKindNames.size()> page_cpu, page_system, page_faults, page_wall, page_ratio,
      page_instr;
  std::vector<double> quiet_wall, anchor_cpu, anchor_system, anchor_faults, fresh_anchor_faults, anchor_instr, import_cpu;
  // A page sent as soon as an import's task has ended, beside whatever work the import set off:
  // its wall time against that of the page after an import once the provider is idle.
  std::vector<double> at_import_end_wall;
  int page = 0;
  const int rounds = bench::smoke_or(9, 2);
  for (int round = 0; round < rounds; ++round) {
    const Cost anchor = anchor_cost(anchor_db, files_present);
    anchor_cpu.push_back(anchor.cpu_ms);
    anchor_system.push_back(anchor.system_ms);
    anchor_faults.push_back(anchor.faults);
    fresh_anchor_faults.push_back(fresh_process_anchor_faults(db_path, files_present));
    if (anchor.instructions) anchor_instr.push_back(*anchor.instructions);
    // The page before them, not measured: the measured pages follow one another as the pages of
    // a user's burst do, not the idle second the anchor left.
    {
      const std::string id = "lead" + std::to_string(page);
      provider.send(request_frame(id, "library.list", page_params[(page + 1) % 2]) + "\n");
      if (!answered_ok(provider, id)) die("a page failed");
    }
    for (std::size_t kind = 0; kind < kPageKindNames.size(); ++kind) {
      if (kind == static_cast<std::size_t>(PageKind::after_write)) write_by_another_connection(db_path, page);
      std::this_thread::sleep_for(kPageKindGaps[kind]);
      if (kind == static_cast<std::size_t>(PageKind::after_import)) {
        import_cpu.push_back(import_one_file(provider, scratch_root / "imports", page));
      }
      const std::string id = "page" + std::to_string(page);
      double system_before = 0;
      double system_after = 0;
      const double faults_before = process_faults(pid);
      const std::optional<double> instructions_before = page_instructions.read();
      cpu_before = process_cpu_ms(pid, &system_before);
      const double wall = seconds_of([&] {
                            provider.send(request_frame(id, "library.list", page_params[page % 2]) + "\n");
                            if (!answered_ok(provider, id)) die("a page failed");
                          }) * 1e3;
      page_cpu[kind].push_back(process_cpu_ms(pid, &system_after) - cpu_before);
      page_system[kind].push_back(system_after - system_before);
      page_faults[kind].push_back(process_faults(pid) - faults_before);
      page_ratio[kind].push_back(page_cpu[kind].back() / std::max(anchor.cpu_ms, 1e-3));
      if (const std::optional<double> after = page_instructions.read(); after && instructions_before) {
        page_instr[kind].push_back(*after - *instructions_before);
      }
      page_wall[kind].push_back(wall);
      if (kind == static_cast<std::size_t>(PageKind::quiet)) quiet_wall.push_back(wall);
      ++page;
    }
    (void)import_one_file(provider, scratch_root / "imports", page, false);
    const std::string id = "page" + std::to_string(page);
    at_import_end_wall.push_back(seconds_of([&] {
                                   provider.send(request_frame(id, "library.list", page_params[page % 2]) + "\n");
                                   if (!answered_ok(provider, id)) die("a page failed");
                                 }) *
                                 1e3);
    (void)wait_until_idle(pid);
    ++page;
  }
  // Idle again after the pages: what the process holds two seconds after its last page (a smoke
  // run only looks that the number is read).
  std::this_thread::sleep_for(std::chrono::milliseconds(bench::smoke_or(2000, 300)));
  const double after_pages_mib = bench::status_mib(pid, "VmRSS");

  // A task.get right behind each page: its answer's wait, from writing both frames.
  std::vector<double> probes;
  for (int i = 0; i < bench::smoke_or(20, 2); ++i) {
    const std::string id = "behind" + std::to_string(i);
    const std::string probe = "probe" + std::to_string(i);
    const auto sent = std::chrono::steady_clock::now();
    provider.send(request_frame(id, "library.list", page_params[i % 2]) + "\n" +
                  request_frame(probe, "task.get", R"({"taskId":"none"})") + "\n");
    bool page_seen = false;
    bool probe_seen = false;
    while (!page_seen || !probe_seen) {
      const std::string line = provider.read_line();
      if (line.find("\"frameId\":\"" + probe + "\"") != std::string::npos) {
        probes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        probe_seen = true;
      }
      if (line.find("\"frameId\":\"" + id + "\"") != std::string::npos) page_seen = true;
    }
  }
  const double peak = peak_mib(pid);

  std::vector<double> sql_wall, sql_cpu;
  for (int i = 0; i < bench::smoke_or(5, 1); ++i) {
    const Took bare = anchor_took(anchor_db, anchor_sql("title_asc", ""));
    sql_wall.push_back(bare.wall_ms);
    sql_cpu.push_back(bare.cpu_ms);
  }
  const double anchor_p50 = percentile(anchor_cpu, 0.5);
  state.counters[prefix + "start_ms"] = start_ms;
  state.counters[prefix + "first_page_ms"] = first_ms;
  state.counters[prefix + "first_page_cpu_ms"] = first_cpu;
  state.counters[prefix + "quiet_ms"] = percentile(quiet_wall, 0.5);
  state.counters[prefix + "anchor_cpu_ms"] = anchor_p50;
  state.counters[prefix + "idle_MiB"] = idle_mib;
  state.counters[prefix + "after_pages_MiB"] = after_pages_mib;
  state.counters[prefix + "peak_MiB"] = peak;
  state.counters[prefix + "task_get_p50_ms"] = percentile(probes, 0.5);
  state.counters[prefix + "task_get_p99_ms"] = percentile(probes, 0.99);
  state.counters[prefix + "sql_ms"] = percentile(sql_wall, 0.5);
  state.counters[prefix + "sql_cpu_ms"] = percentile(sql_cpu, 0.5);
  std::fprintf(stderr,
               "%s%zu copies: start %.0f ms, first page %.0f ms (cpu %.0f), quiet page %.0f ms, resident %.0f MiB "
               "idle, %.0f MiB after the pages, peak %.0f MiB, task.get behind a page p50 %.1f / p99 %.1f ms, bare "
               "SQL page %.1f ms (cpu %.1f)\n",
               prefix.c_str(), copies, start_ms, first_ms, first_cpu, percentile(quiet_wall, 0.5), idle_mib,
               after_pages_mib, peak, percentile(probes, 0.5), percentile(probes, 0.99), percentile(sql_wall, 0.5),
               percentile(sql_cpu, 0.5));
  const char* files = files_present ? "there" : "missing";
  const char* anchor_text = files_present ? "the page's rows joined in SQL and one stat per copy" : "the page's rows joined in SQL alone";
  // The fault aim is judged against the anchor as a program of its own pays them (a fresh
  // connection in a new process); the anchor in this process, whose connection's cache is warm
  // from the rounds before, is shown beside it.
  const double anchor_faults_p50 = percentile(fresh_anchor_faults, 0.5);
  const double warm_anchor_faults_p50 = percentile(anchor_faults, 0.5);
  state.counters[prefix + "anchor_faults"] = anchor_faults_p50;
  state.counters[prefix + "warm_anchor_faults"] = warm_anchor_faults_p50;
  const bool counted = !anchor_instr.empty() && page_instr[0].size() == anchor_cpu.size();
  if (counted) {
    state.counters[prefix + "anchor_instructions"] = percentile(anchor_instr, 0.5);
  } else {
    std::fprintf(stderr,
                 "%sinstructions: not counted on this machine (%s); the page faults are the kernel's minor and "
                 "major faults (the provider's /proc stat, the anchor thread's rusage)\n",
                 prefix.c_str(),
                 page_instructions.works() ? "the anchor's counter failed" : page_instructions.failure().c_str());
  }
  for (std::size_t kind = 0; kind < kPageKindNames.size(); ++kind) {
    const std::string name = kPageKindNames[kind];
    const double cpu = percentile(page_cpu[kind], 0.5);
    const Spread ratio = spread_of(page_ratio[kind]);
    const double faults = percentile(page_faults[kind], 0.5);
    const double faults_ratio = faults / std::max(anchor_faults_p50, 1.0);
    state.counters[prefix + name + "_cpu_ms"] = cpu;
    state.counters[prefix + name + "_system_ms"] = percentile(page_system[kind], 0.5);
    state.counters[prefix + name + "_cpu_x_anchor"] = ratio.median;
    state.counters[prefix + name + "_cpu_x_anchor_q1"] = ratio.q1;
    state.counters[prefix + name + "_cpu_x_anchor_q3"] = ratio.q3;
    state.counters[prefix + name + "_faults"] = faults;
    state.counters[prefix + name + "_faults_x_anchor"] = faults_ratio;
    std::fprintf(stderr,
                 "%saim: %s page at %zu copies whose files are %s: median of %zu per-round CPU ratios %.2fx "
                 "(quartiles %.2f-%.2f) its round's anchor (%s; CPU p50 %.0f ms, system %.0f, anchor p50 %.0f ms, "
                 "system %.0f) (aim <= 1.0x; %s)\n",
                 prefix.c_str(), name.c_str(), copies, files, page_ratio[kind].size(), ratio.median, ratio.q1,
                 ratio.q3, anchor_text, cpu, percentile(page_system[kind], 0.5), anchor_p50, percentile(anchor_system, 0.5),
                 verdict(ratio.median <= 1.0).c_str());
    std::fprintf(stderr,
                 "%saim: %s page faults p50 %.0f beside the anchor's %.0f in a new process = %.2fx (aim <= 3x; %s; "
                 "the anchor in this process, its cache warm: %.0f)\n",
                 prefix.c_str(), name.c_str(), faults, anchor_faults_p50, faults_ratio,
                 verdict(faults_ratio <= 3.0).c_str(), warm_anchor_faults_p50);
    if (counted) {
      const double instructions = percentile(page_instr[kind], 0.5);
      const double anchor_instructions = percentile(anchor_instr, 0.5);
      state.counters[prefix + name + "_instructions"] = instructions;
      state.counters[prefix + name + "_instructions_x_anchor"] = instructions / std::max(anchor_instructions, 1.0);
      std::fprintf(stderr, "%s%s page instructions p50 %.3g beside the anchor's %.3g = %.2fx (no aim)\n",
                   prefix.c_str(), name.c_str(), instructions, anchor_instructions,
                   instructions / std::max(anchor_instructions, 1.0));
    }
  }
  state.counters[prefix + "import_cpu_ms"] = percentile(import_cpu, 0.5);
  std::fprintf(stderr, "%sa one-file import and the work it sets off (its reconcile): CPU p50 %.0f ms (no aim)\n",
               prefix.c_str(), percentile(import_cpu, 0.5));
  {
    const double at_end = percentile(at_import_end_wall, 0.5);
    const double idle = percentile(page_wall[static_cast<std::size_t>(PageKind::after_import)], 0.5);
    const double ratio = at_end / std::max(idle, 1e-3);
    state.counters[prefix + "at_import_end_ms"] = at_end;
    state.counters[prefix + "at_import_end_x_idle"] = ratio;
    std::fprintf(stderr,
                 "%saim: page sent as soon as the import's task ended: wall p50 %.0f ms = %.2fx the page after an "
                 "import once the provider is idle (%.0f ms, this run) (aim <= 1.1x; %s)\n",
                 prefix.c_str(), at_end, ratio, idle, verdict(ratio <= 1.1).c_str());
  }
  const double kept_mib = after_pages_mib - idle_mib;
  std::fprintf(stderr,
               "%saim: resident 2 s after the pages %.0f MiB - idle %.0f MiB = %.1f MiB kept (aim <= 10 MiB; %s); peak "
               "%.0f MiB (aim <= 200 MiB at 101k: %s)\n",
               prefix.c_str(), after_pages_mib, idle_mib, kept_mib, verdict(kept_mib <= 10.0).c_str(), peak,
               copies > 110'000 ? "no aim at this size" : verdict(peak <= 200.0).c_str());
  std::fprintf(stderr,
               "%saim: task.get p99 %.1f ms behind back-to-back library pages with %zu stored tasks (aim <= 50 ms; "
               "%s; p50 %.1f ms)\n",
               prefix.c_str(), percentile(probes, 0.99), kStoredTasks, verdict(percentile(probes, 0.99) <= 50).c_str(),
               percentile(probes, 0.5));
  if (prefix.empty() && files_present) {
    auto& measured = page_cpu_by_copies();
    measured[copies] = percentile(page_cpu[static_cast<std::size_t>(PageKind::quiet)], 0.5);
    // The largest library against the one nearest half its size.
    if (measured.size() >= 2) {
      const auto largest = std::prev(measured.end());
      auto half = measured.begin();
      for (auto it = measured.begin(); it != largest; ++it) {
        const auto distance = [&](auto i) {
          return std::abs(static_cast<double>(i->first) * 2 - static_cast<double>(largest->first));
        };
        if (distance(it) < distance(half)) half = it;
      }
      const double ratio = largest->second / std::max(half->second, 1e-3);
      state.counters["quiet_cpu_x_half"] = ratio;
      std::fprintf(stderr, "aim: quiet page CPU at %zu / %zu copies: %.2fx (%.0f / %.0f ms; aim <= 2.2x; %s)\n",
                   largest->first, half->first, ratio, largest->second, half->second, verdict(ratio <= 2.2).c_str());
    }
  }
  return first_ms;
}

void BM_LibraryListProvider(benchmark::State& state) {
  const double fraction = static_cast<double>(state.range(0)) / 100.0 * bench::smoke_or(1.0, 0.01);
  Scratch scratch("library-provider");
  const fs::path root = scratch.root() / "provider";
  const fs::path db_path = root / "data" / "bdl" / "bdl.db";
  {
    auto opened = bdl_store::open_bdl_store(db_path);
    if (!opened) die("library: " + opened.error().to_string());
  }
  const bench::WarehouseLoad loaded = bench::load_warehouse_workload(
      db_path.string(), bench::scaled_shape({}, fraction), 42, (scratch.root() / "files").string(), false);
  enrich_library(db_path, fraction);
  fs::create_directories(scratch.root() / "warehouse");
  const std::size_t files = make_copies_present(db_path, scratch.root() / "warehouse");
  if (files != loaded.copies) die("files written for " + std::to_string(files) + " of " + std::to_string(loaded.copies) + " copies");
  store_task_history(root / "data" / "tasks.db");
  run("sync");
  sqlite3* anchor_db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &anchor_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("anchor open");
  // The baseline program, when given, answers the same pages first in each iteration.
  const char* baseline = std::getenv("TELVO_BENCH_BASELINE_PROVIDER");
  const bool with_baseline = baseline != nullptr && *baseline != '\0';
  auto measure = [&](const std::string& prefix, bool present) {
    if (with_baseline) {
      (void)measure_provider(state, baseline, "base_" + prefix, root, scratch.root(), db_path, anchor_db,
                             loaded.copies, present);
    }
    return measure_provider(state, TELVO_PROVIDER_BIN, prefix, root, scratch.root(), db_path, anchor_db,
                            loaded.copies, present);
  };
  for (auto _ : state) state.SetIterationTime(measure("", true) / 1e3);
  // The same library once its files are gone (a warehouse emptied, a drive not there): every
  // copy missing, its folder too.
  fs::remove_all(scratch.root() / "warehouse");
  fs::create_directories(scratch.root() / "warehouse");
  (void)measure("missing_", false);
  // And once their whole place is gone (a drive not there): the copies name a folder beside the
  // warehouse that is not there.
  {
    Loader load(db_path);
    load.row("UPDATE artifact_copies SET stored_path = ?2 || substr(stored_path, length(?1) + 1) "
             "WHERE substr(stored_path, 1, length(?1)) = ?1",
             {fs::canonical(scratch.root() / "warehouse").string(), (scratch.root() / "unplugged").string()});
    load.commit();
  }
  (void)measure("unplugged_", false);
  sqlite3_close(anchor_db);
  state.counters["copies"] = static_cast<double>(loaded.copies);
  state.counters["stored_tasks"] = static_cast<double>(kStoredTasks);
}

}  // namespace

BENCHMARK(BM_Reconcile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryListProvider)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fresh-anchor") == 0) {
    return run_fresh_anchor(argv[2], std::strcmp(argv[3], "present") == 0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
