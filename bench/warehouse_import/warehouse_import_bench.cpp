// The warehouse's library copy and ZIP expansion beside the command-line tools doing the same
// work, in the same run and over the same warm files.
//
// Workload (TELVO_BENCH_SCALE, default 0.1; 1.0 is the full size):
//   BM_LibraryImport     a seeded folder of 30,000 files, about 5 GB at 1.0 (27,000 of 2-200 KB
//                        and 3,000 of 0.2-4 MB, log-uniform, no ZIP), imported as a library
//                        folder (copy, digest, batched flush, rows) into a fresh library database.
//                        Anchor: `cp -r` + `sync` + `openssl dgst -sha256` under `xargs -P` over
//                        the copy.
//                        Counter share_of_anchor = anchor time / our time; aim >= 0.9.
//   BM_Expansion/kind:0  a 2 GB archive of 5,000 entries at 1.0 (four 300 MB unitypackages and
//                        textures of 20 KB-1 MB, log-uniform), deflate, made by 7-Zip; expanded
//                        into its warehouse item with member rows. Anchor: `bsdtar -xf` +
//                        `sync` (libarchive inflating in-process; share_of_bsdtar, aim >= 0.9),
//                        with `unzip -q -o` + `sync` beside it (share_of_unzip).
//   BM_Expansion/kind:1  the same with Deflate64 (`7z a -tzip -mm=Deflate64`); anchor unzip, as
//                        bsdtar does not read Deflate64.
//   BM_Expansion/kind:2  10,000 entries, 9,900 files of 1-8 KB (not scaled); aim: within 1.5x of `bsdtar -xf` +
//                        one `sync` (counter ours_over_bsdtar).
// Contents are half random, half low-entropy bytes, so that the archives compress somewhat.
//
// Disk use at scale s: about 3 x 5 GB x s for the import, 4 x 2 GB x s for an expansion.
// TELVO_BENCH_DIR names the folder for the files (default: the current folder). A smoke run: scale
// 0.001, and 99 small entries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace telvo;
using bench::quoted;
using bench::Scratch;
using bench::seconds_of;

double scale() { return bench::bench_scale(bench::smoke_or(0.1, 0.001)); }

class FixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-01T00:00:00.000Z"; }
};


class Seeder {
 public:
  void file(const fs::path& path, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(512);  // 4 KiB
    std::uint64_t left = bytes;
    bool random_block = true;
    while (left > 0) {
      for (auto& word : block) word = random_block ? rng_() : rng_() & 0x0303030303030303ull;
      random_block = !random_block;
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
    bytes_ += bytes;
    ++files_;
  }
  std::uint64_t log_uniform(double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return static_cast<std::uint64_t>(std::exp(u(rng_)));
  }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t files() const { return files_; }

 private:
  std::mt19937_64 rng_{20261214};
  std::uint64_t bytes_ = 0;
  std::uint64_t files_ = 0;
};

int count(double full) { return static_cast<int>(std::lround(full * scale())); }


bool run(const std::string& command) { return bench::run_shell(command); }


void warm(const fs::path& path) { run("find " + quoted(path) + " -type f -exec cat {} + >/dev/null"); }

std::shared_ptr<bdl_store::BdlStore> fresh_store(const fs::path& folder) {
  fs::remove_all(folder);
  auto opened = bdl_store::open_bdl_store(folder / "bdl.db");
  if (!opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(opened).value();
}

void BM_LibraryImport(benchmark::State& state) {
  Scratch scratch("import");
  const fs::path source = scratch.root() / "source" / "Seeded Pack";
  Seeder seeder;
  for (int i = 0; i < count(27000); ++i) {
    seeder.file(source / ("d" + std::to_string(i % 300)) / ("small-" + std::to_string(i) + ".asset"),
                seeder.log_uniform(2e3, 200e3));
  }
  for (int i = 0; i < count(3000); ++i) {
    seeder.file(source / ("big" + std::to_string(i % 30)) / ("large-" + std::to_string(i) + ".bin"),
                seeder.log_uniform(200e3, 4e6));
  }
  run("sync");
  const FixedClock clock;
  for (auto _ : state) {
    warm(source);
    const fs::path copy = scratch.root() / "cp";
    bool anchored = false;
    const double anchor = seconds_of([&] {
      anchored = run("cp -r " + quoted(source) + " " + quoted(copy) + " && sync && " + bench::openssl_hash_files(copy));
    });
    if (!anchored) state.SkipWithError("the anchor failed (cp, sync or openssl; package openssl)");
    fs::remove_all(copy);
    run("sync");

    warm(source);
    auto store = fresh_store(scratch.root() / "db");
    acquisition::ImportContext context;
    context.warehouse_root = scratch.root() / "warehouse";
    context.store = store.get();
    context.clock = &clock;
    std::size_t imported = 0;
    const double ours = seconds_of([&] {
      auto result = acquisition::intake_import_source(context, source, true, false, {}, {});
      if (!result) {
        state.SkipWithError(acquisition::format_import_error(result.error()).c_str());
        return;
      }
      imported = result->imported.size();
    });
    if (imported != seeder.files()) state.SkipWithError("not every file was imported");
    fs::remove_all(context.warehouse_root);
    store.reset();

    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["anchor_s"] = anchor;
    state.counters["ours_MBps"] = static_cast<double>(seeder.bytes()) / 1e6 / ours;
    state.counters["share_of_anchor"] = anchor / ours;
  }
  state.counters["files"] = static_cast<double>(seeder.files());
  state.counters["MB"] = static_cast<double>(seeder.bytes()) / 1e6;
  state.counters["scale"] = scale();
}

void BM_Expansion(benchmark::State& state) {
  const bool deflate64 = state.range(0) == 1;
  const bool small_entries = state.range(0) == 2;
  Scratch scratch(deflate64 ? "expand64" : small_entries ? "expand-small" : "expand");
  const fs::path content = scratch.root() / "content";
  Seeder seeder;
  if (small_entries) {
    // Many small entries: the cost per entry (file, flush, row) shows, not the inflating. 9,900
    // files in 100 folders: 10,000 entries, the intake's limit.
    for (int i = 0; i < bench::smoke_or(9900, 99); ++i) {
      seeder.file(content / "Assets" / ("d" + std::to_string(i % 99)) / ("f" + std::to_string(i) + ".asset"),
                  seeder.log_uniform(1e3, 8e3));
    }
  } else {
    constexpr int kPackages = 4;
    for (int i = 0; i < kPackages; ++i) {
      seeder.file(content / "Packages" / ("Pack" + std::to_string(i) + ".unitypackage"),
                  static_cast<std::uint64_t>(300e6 * scale()));
    }
    for (int i = 0; i < count(5000 - kPackages); ++i) {
      seeder.file(content / "Textures" / ("t" + std::to_string(i % 50)) / ("tex" + std::to_string(i) + ".png"),
                  seeder.log_uniform(20e3, 1e6));
    }
  }

  const FixedClock clock;
  auto store = fresh_store(scratch.root() / "db");
  auto item = bdl_store::insert_warehouse_item(*store, "Archive", "imported_material", clock.now_timestamp());
  if (!item) {
    state.SkipWithError("warehouse item");
    return;
  }
  const fs::path root = scratch.root() / "warehouse";
  const fs::path archive = root / item->folder_name / "Archive.zip";
  fs::create_directories(archive.parent_path());
  if (!run("cd " + quoted(content) + " && 7z a -bd -bso0 -mmt=3 -tzip -mm=" +
           (deflate64 ? "Deflate64" : "Deflate") + " " + quoted(archive) + " . >/dev/null")) {
    state.SkipWithError("7z failed (package p7zip-full)");
    return;
  }
  fs::remove_all(content);
  const auto digest = core::sha256_file(archive);
  if (!digest) {
    state.SkipWithError("archive digest");
    return;
  }
  const std::string sha = std::string(core::kSha256Prefix) + digest->hex();
  (void)bdl_store::ensure_local_artifact(*store, {sha, static_cast<std::int64_t>(digest->bytes), "Archive.zip",
                                                  std::nullopt, clock.now_timestamp()});
  auto copy = bdl_store::insert_artifact_copy(*store, item->warehouse_item_id, sha, "Archive.zip",
                                              archive.string(), bdl_store::CopyRole::Original,
                                              clock.now_timestamp());
  if (!copy) {
    state.SkipWithError("archive copy");
    return;
  }
  run("sync");

  for (auto _ : state) {
    const fs::path out = scratch.root() / "out";
    warm(archive);
    bool anchored = false;
    const double unzip = seconds_of([&] {
      anchored = run("unzip -q -o " + quoted(archive) + " -d " + quoted(out) + " && sync");
    });
    if (!anchored) state.SkipWithError("unzip failed (package unzip)");
    fs::remove_all(out);
    double bsdtar = 0;
    if (!deflate64) {
      fs::create_directories(out);
      warm(archive);
      bsdtar = seconds_of([&] { anchored = run("bsdtar -xf " + quoted(archive) + " -C " + quoted(out) + " && sync"); });
      if (!anchored) state.SkipWithError("bsdtar failed (package libarchive-tools)");
      fs::remove_all(out);
    }
    run("sync");

    warm(archive);
    acquisition::ExpansionReport report;
    const double ours = seconds_of([&] {
      report = acquisition::expand_archive_copy(*store, root, *copy, clock.now_timestamp(), {}, {});
    });
    if (report.state != acquisition::ExpansionState::expanded || report.files != seeder.files()) {
      state.SkipWithError(("expansion: " + report.error_code.value_or("wrong member count")).c_str());
    }

    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["unzip_s"] = unzip;
    state.counters["share_of_unzip"] = unzip / ours;
    state.counters["ours_MBps"] = static_cast<double>(seeder.bytes()) / 1e6 / ours;
    if (!deflate64) {
      state.counters["bsdtar_s"] = bsdtar;
      state.counters["share_of_bsdtar"] = bsdtar / ours;
      state.counters["ours_over_bsdtar"] = ours / bsdtar;
    }
  }
  state.counters["entries"] = static_cast<double>(seeder.files());
  state.counters["MB"] = static_cast<double>(seeder.bytes()) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(digest->bytes) / 1e6;
  state.counters["scale"] = scale();
}

}  // namespace

BENCHMARK(BM_LibraryImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expansion)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
