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
//                       finish (counter pages_per_s).
//
// TELVO_BENCH_SCALE (default 0.025, about 1 GB of files: the file sizes are scaled),
// TELVO_BENCH_FILES (default 1,000; five batches of a fifth each: fewer files keep the real size
// mix on a small disk) and TELVO_BENCH_DIR (default: the current folder). Peak disk use is about
// twice the files.
#include <benchmark/benchmark.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.hpp"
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

double scale() { return bench::bench_scale(0.025); }

int file_count() {
  const char* s = std::getenv("TELVO_BENCH_FILES");
  const int n = s != nullptr ? std::atoi(s) : 1000;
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
    const double anchor = seconds_of([&] {
      run("cp " + quoted(staging) + "/* " + quoted(copies) + " && " + bench::openssl_hash_files(copies) + " && sync");
    });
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
        auto request = [&](std::string_view method, const std::string& params) {
          auto answer = acquisition::handle_library_download_request(
              **service, method, json::parse_json_value_text(params).value(), sink);
          if (!answer) die(std::string(method) + ": " + answer.error());
        };
        request("library.beginDownload", R"({"schemaVersion":"0.1","batchId":")" + batch +
                                             R"(","productId":"booth:1","downloadableIds":[)" + ids + "]}");
        for (int i = b * kBatchSize + 1; i <= (b + 1) * kBatchSize; ++i) {
          request("library.observeDownload", R"({"schemaVersion":"0.1","batchId":")" + batch +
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

void BM_SyncRun(benchmark::State& state) {
  constexpr int kPages = 50;
  Scratch scratch("sync");
  std::vector<std::string> pages;
  for (int p = 1; p <= kPages; ++p) pages.push_back(library_page(p, kPages));
  const acquisition::TaskEventSink sink = [](orchestrator::TaskEvent) {};
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Stores stores = open_stores(scratch.root() / ("db" + std::to_string(round)));
    const std::string run_id = "catalog-sync-bench-" + std::to_string(round++);
    auto call = [&](std::string_view method, json::Value params) {
      auto answer = acquisition::handle_library_sync_request(*stores.tasks, *stores.library, method,
                                                             std::move(params), "2026-02-01T00:00:00.000Z",
                                                             false, sink);
      if (!answer) die(std::string(method) + ": " + answer.error());
      return std::move(answer).value();
    };
    state.ResumeTiming();
    const double took = seconds_of([&] {
      call("catalog.beginLibrarySync",
           json::parse_json_value_text(R"({"schemaVersion":"0.3","runId":")" + run_id +
                                       R"(","libraryTypes":["bought"]})")
               .value());
      for (int p = 1; p <= kPages; ++p) {
        json::Object o;
        o.insert("schemaVersion", json::Value("0.3"));
        o.insert("runId", json::Value(run_id));
        o.insert("libraryType", json::Value("bought"));
        o.insert("pageNumber", json::Value(static_cast<std::uint64_t>(p)));
        o.insert("sourceUrl", json::Value("https://accounts.booth.pm/library?page=" + std::to_string(p)));
        o.insert("html", json::Value(pages[static_cast<std::size_t>(p - 1)]));
        o.insert("fetchedAt", json::Value("2026-02-01T00:00:00.000Z"));
        const json::Value answer = call("catalog.ingestLibraryPage", json::Value(std::move(o)));
        if (answer.get("upsertedCount")->as_unsigned() != 20) die("page not fully ingested");
      }
      const json::Value finished = call(
          "catalog.finishLibrarySync",
          json::parse_json_value_text(R"({"schemaVersion":"0.3","runId":")" + run_id + R"(","outcome":"completed"})")
              .value());
      if (finished.get("state")->as_string() != "succeeded") die("sync run did not succeed");
    });
    state.SetIterationTime(took);
    state.counters["pages_per_s"] = kPages / took;
    state.counters["items_per_s"] = kPages * 20 / took;
  }
}

}  // namespace

BENCHMARK(BM_DownloadBatches)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncRun)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
