// VPM backend against its anchor: nlohmann-json parsing the same repository cache bytes.
//
// Workload: one repository cache document of 5,000 packages x 20 versions with dependency ranges
// (about 60 MB), an environment whose settings subscribe it (built-in repositories ignored), and
// a project with 40 locked packages. Measured: the install preview of a package with a four-level
// dependency tree (cache-only backend), the package catalog, the installed listing with updates,
// and the resolver alone on an already loaded collection. A smoke run: 200 packages x 5 versions.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "bench_smoke.hpp"
#include "project_manager/vpm/collection.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/resolver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace telvo;

// The project's locked packages are 100-139 at 1.3.0: at least 140 packages of 4 versions.
const int kPackages = telvo::bench::smoke_or(5000, 200);
const int kVersions = telvo::bench::smoke_or(20, 5);

std::string pkg(int i) { return "com.bench.p" + std::to_string(i); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Workload {
  fs::path root;
  fs::path home;
  fs::path project;
  std::string cache_bytes;

  Workload() {
    root = fs::temp_directory_path() / ("telvo-vpm-bench-" + std::to_string(::getpid()));
    home = root / "home";
    project = root / "project";
    std::mt19937 rng(42);
    std::string packages;
    for (int i = 0; i < kPackages; ++i) {
      std::string versions;
      for (int v = 0; v < kVersions; ++v) {
        const std::string ver = "1." + std::to_string(v) + ".0";
        std::string deps;
        // Packages 0..3 form a four-level chain; the rest depend on up to two later packages.
        if (i < 3) deps = "\"" + pkg(i + 1) + "\":\"^1.0.0\"";
        else if (i + 2 < kPackages && rng() % 2 == 0)
          deps = "\"" + pkg(i + 1 + int(rng() % 50) % (kPackages - i - 1)) + "\":\">=1.0.0\"";
        versions += (v ? "," : "") + ("\"" + ver + "\":{\"name\":\"" + pkg(i) + "\",\"version\":\"" + ver +
                                      "\",\"displayName\":\"Package " + std::to_string(i) +
                                      "\",\"description\":\"A benchmark package with a description of some length.\","
                                      "\"unity\":\"2022.3\",\"url\":\"https://example.invalid/" + pkg(i) + "-" + ver +
                                      ".zip\",\"zipSHA256\":\"" + std::string(64, 'a') + "\",\"vpmDependencies\":{" +
                                      deps + "}}");
      }
      packages += (i ? "," : "") + ("\"" + pkg(i) + "\":{\"versions\":{" + versions + "}}");
    }
    cache_bytes = "{\"repo\":{\"id\":\"com.bench\",\"name\":\"Bench\",\"url\":\"https://example.invalid/index.json\","
                  "\"packages\":{" + packages + "}}}";
    write(home / "Repos" / "bench.json", cache_bytes);
    write(home / "settings.json", "{\"ignoreOfficialRepository\":true,\"ignoreCuratedRepository\":true,"
                                  "\"userRepos\":[{\"localPath\":\"" + (home / "Repos" / "bench.json").string() +
                                      "\",\"id\":\"com.bench\",\"url\":\"https://example.invalid/index.json\"}]}");
    write(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    std::string locked, declared;
    for (int i = 100; i < 140; ++i) {
      const std::string entry = "\"" + pkg(i) + "\":{\"version\":\"1.3.0\",\"dependencies\":{}}";
      locked += (i > 100 ? "," : "") + entry;
      declared += (i > 100 ? "," : "") + ("\"" + pkg(i) + "\":{\"version\":\"1.3.0\"}");
      write(project / "Packages" / pkg(i) / "package.json",
            "{\"name\":\"" + pkg(i) + "\",\"version\":\"1.3.0\",\"unity\":\"2022.3\"}");
    }
    write(project / "Packages" / "vpm-manifest.json", "{\"dependencies\":{" + declared + "},\"locked\":{" + locked + "}}");
  }
  ~Workload() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Workload& workload() {
  static Workload w;
  return w;
}

std::shared_ptr<project_manager::InProcessPackageBackend> offline_backend() {
  auto b = project_manager::open_vpm_backend(workload().home, /*offline=*/true);
  return *b;
}

void BM_Anchor_NlohmannParseCache(benchmark::State& state) {
  const auto& bytes = workload().cache_bytes;
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Anchor_NlohmannParseCache)->Unit(benchmark::kMillisecond);

void BM_InstallPreviewFourLevels(benchmark::State& state) {
  auto backend = offline_backend();
  const auto project = project_manager::ProjectRef::of(workload().project);
  for (auto _ : state) {
    auto preview = backend->compute_install_preview(project, {{pkg(0), std::nullopt}});
    if (!preview) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_InstallPreviewFourLevels)->Unit(benchmark::kMillisecond);

void BM_PackageCatalogV2(benchmark::State& state) {
  auto backend = offline_backend();
  const auto project = project_manager::ProjectRef::of(workload().project);
  for (auto _ : state) {
    auto catalog = backend->read_package_catalog_v2(project, pkg(120));
    if (!catalog) state.SkipWithError("catalog failed");
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_PackageCatalogV2)->Unit(benchmark::kMillisecond);

void BM_InstalledWithUpdates(benchmark::State& state) {
  auto backend = offline_backend();
  const auto project = project_manager::ProjectRef::of(workload().project);
  for (auto _ : state) {
    auto listing = backend->list_installed_packages_with_updates(project);
    if (!listing) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_InstalledWithUpdates)->Unit(benchmark::kMillisecond);

void BM_ResolverOnLoadedCollection(benchmark::State& state) {
  auto settings = project_manager::vpm::load_settings(workload().home);
  project_manager::vpm::CollectionLoad load{&*settings, workload().home, {}};
  auto collection = project_manager::vpm::load_collection_from_cache(load);
  auto project = project_manager::vpm::load_project(workload().project);
  const auto* chosen = collection->newest(pkg(0), false, project->unity);
  for (auto _ : state) {
    auto set = project_manager::vpm::add_package_request(*project, *collection, {*chosen}, false);
    if (!set) state.SkipWithError("resolver failed");
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_ResolverOnLoadedCollection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
