// Acquisition routes through the built kelm-provider, beside the library database calls they
// wrap, in one run.
//
// catalog: a seeded 20,000-product library (bench/library_db's generator) synchronised into the
// provider's library database before it starts; then "catalog.list" round trips, one at a time,
// over every offset (limit 200) with six mixes of the text, library and availability filters,
// each page followed by `list_catalog_products` called directly on the same file with the same
// query. A round trip is from writing the request line to reading its response line.
// ingest: 1,000 "download.ingest" requests of one progress event each for one download, beside
// the same events appended directly through the download-event rules on a fresh database.
// Prints p50 and p95 of both sides per scenario and the ratio of the p50s and p95s.
//
//   bench_acquisition_routes [--products N] [--seed S] [--events N] [--dir PATH]
//                            [--provider PATH] [--keep 1]
// A smoke run: 30 products, 20 events.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "core/json_parse.hpp"
#include "bench_provider.hpp"
#include "bench_smoke.hpp"
#include "library_db/library_generator.hpp"

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "acquisition routes bench: %s\n", message.c_str());
  std::exit(1);
}

struct Samples {
  std::vector<double> ms;
  void add(Clock::duration d) { ms.push_back(std::chrono::duration<double, std::milli>(d).count()); }
  double percentile(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5)];
  }
};

void print_header() {
  std::printf("\n%-44s %6s  %9s %9s  %9s %9s  %6s %6s\n", "scenario (ms)", "calls", "route p50", "p95",
              "direct p50", "p95", "x p50", "x p95");
}

void report(const std::string& name, const Samples& route, const Samples& direct) {
  const double r50 = route.percentile(0.5), r95 = route.percentile(0.95);
  const double d50 = direct.percentile(0.5), d95 = direct.percentile(0.95);
  std::printf("%-44s %6zu  %9.3f %9.3f  %9.3f %9.3f  %6.2f %6.2f\n", name.c_str(), route.ms.size(), r50, r95, d50,
              d95, d50 > 0 ? r50 / d50 : 0.0, d95 > 0 ? r95 / d95 : 0.0);
  std::fflush(stdout);
}

json::Value response_value(const std::string& line) {
  auto frame = json::parse_json_value_text(line);
  if (!frame.has_value()) die("not JSON: " + line.substr(0, 200));
  const json::Value* payload = frame->get("payload");
  const json::Value* value = payload != nullptr ? payload->get("value") : nullptr;
  if (value == nullptr) die("an error answer: " + line.substr(0, 400));
  return *value;
}

struct FilterMix {
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> library_type;
  bool available = false;
};

std::string params_of(const FilterMix& mix, std::uint64_t offset) {
  std::string out = "{\"limit\":200,\"offset\":" + std::to_string(offset);
  if (mix.text) out += ",\"text\":\"" + *mix.text + "\"";
  if (mix.library_type) out += ",\"libraryType\":\"" + *mix.library_type + "\"";
  if (mix.available) out += ",\"availabilityStatus\":\"available\"";
  return out + "}";
}

void run_catalog(Provider& provider, bdl_store::BdlStore& store) {
  const std::vector<FilterMix> mixes = {
      {"no filter", {}, {}, false},
      {"text \"avatar\"", std::string("avatar"), {}, false},
      {"libraryType gifts", {}, std::string("gifts"), false},
      {"available", {}, {}, true},
      {"text + libraryType bought", std::string("avatar"), std::string("bought"), false},
      {"text + bought + available", std::string("avatar"), std::string("bought"), true},
  };
  Samples all_route, all_direct;
  for (const FilterMix& mix : mixes) {
    bdl_store::CatalogListQuery query;
    query.text = mix.text;
    query.library_type = mix.library_type;
    query.limit = 200;
    if (mix.available) query.availability_status = bdl_store::AvailabilityStatus::Available;
    Samples route, direct;
    std::uint64_t total = 1;
    for (std::uint64_t offset = 0; offset < total; offset += 200) {
      query.offset = offset;
      auto start = Clock::now();
      const std::string line = provider.request("catalog.list", "query", params_of(mix, offset));
      route.add(Clock::now() - start);
      start = Clock::now();
      auto page = bdl_store::list_catalog_products(store, query);
      direct.add(Clock::now() - start);
      if (!page) die(page.error().to_string());
      benchmark::DoNotOptimize(page->entries.data());
      total = page->total;
      const json::Value value = response_value(line);
      if (value.get("result")->get("total")->as_unsigned() != total) die("route and direct totals differ");
    }
    all_route.ms.insert(all_route.ms.end(), route.ms.begin(), route.ms.end());
    all_direct.ms.insert(all_direct.ms.end(), direct.ms.begin(), direct.ms.end());
    report("catalog.list, " + mix.name + " (" + std::to_string(total) + ")", route, direct);
  }
  report("catalog.list, all mixes", all_route, all_direct);
}

std::string progress_event(const std::string& id, int i, const std::string& at) {
  return R"({"schemaVersion":"0.1","kind":"download.progress","downloadId":")" + id +
         R"(","attempt":1,"sourceUrl":"https://booth.pm/downloadables/1","resumable":true,"occurredAt":")" + at +
         R"(","receivedBytes":)" + std::to_string(i * 1000) + R"(,"expectedBytes":100000000})";
}

void run_ingest(Provider& provider, bdl_store::BdlStore& fresh, int events) {
  const std::string id = "dl-bench";
  const std::string started_at = "2026-02-01T00:00:00.000Z";
  const std::string started =
      R"({"schemaVersion":"0.1","kind":"download.started","downloadId":")" + id +
      R"(","attempt":1,"sourceUrl":"https://booth.pm/downloadables/1","resumable":true,"occurredAt":")" + started_at +
      R"(","expectedBytes":100000000})";
  (void)response_value(provider.request("download.ingest", "command", R"({"schemaVersion":"0.1","events":[)" + started + "]}"));

  bdl_store::DownloadEventV01 event;
  event.schema_version = "0.1";
  event.kind = bdl_store::DownloadEventKind::Started;
  event.download_id = id;
  event.attempt = 1;
  event.source_url = "https://booth.pm/downloadables/1";
  event.resumable = true;
  event.expected_bytes = 100000000;
  event.occurred_at = started_at;
  if (!bdl_store::validate_download_event_append(fresh, event)) die("started event refused");
  event.kind = bdl_store::DownloadEventKind::Progress;

  Samples route, direct;
  char at[40];
  for (int i = 1; i <= events; ++i) {
    std::snprintf(at, sizeof at, "2026-02-01T00:%02d:%02d.%03dZ", i / 60000 % 60, i / 1000 % 60, i % 1000);
    auto start = Clock::now();
    const std::string line = provider.request(
        "download.ingest", "command", R"({"schemaVersion":"0.1","events":[)" + progress_event(id, i, at) + "]}");
    route.add(Clock::now() - start);
    if (line.find("\"folded\":1") == std::string::npos) die("event not folded: " + line.substr(0, 400));
    event.occurred_at = at;
    event.received_bytes = static_cast<std::uint64_t>(i) * 1000;
    start = Clock::now();
    auto appended = bdl_store::validate_download_event_append(fresh, event);
    direct.add(Clock::now() - start);
    if (!appended) die(bdl_store::format_download_event_error(appended.error()));
  }
  report("download.ingest, " + std::to_string(events) + " progress events", route, direct);
  auto p50_of = [](const Samples& s, std::size_t from, std::size_t to) {
    Samples part;
    part.ms.assign(s.ms.begin() + static_cast<std::ptrdiff_t>(from), s.ms.begin() + static_cast<std::ptrdiff_t>(to));
    return part.percentile(0.5);
  };
  if (events >= 200) {
    const auto n = static_cast<std::size_t>(events);
    std::printf("  route p50, events 1-100: %.3f ms, last 100: %.3f ms\n", p50_of(route, 0, 100),
                p50_of(route, n - 100, n));
  }
}

int run(int argc, char** argv) {
  std::size_t products = smoke_or<std::size_t>(20'000, 30);
  std::uint64_t seed = 20260314;
  int events = smoke_or(1000, 20);
  bool keep = false;
  fs::path provider_program = TELVO_PROVIDER_BIN;
  fs::path dir = fs::temp_directory_path() / ("telvo-acquisition-routes-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--products")) products = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seed")) seed = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--events")) events = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--provider")) provider_program = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = !std::strcmp(argv[i + 1], "1");
  }
  fs::remove_all(dir);
  const fs::path root = dir / "provider";
  {
    auto opened = bdl_store::open_bdl_store(root / "data" / "bdl" / "bdl.db");
    if (!opened) die(opened.error().to_string());
    std::printf("generating and syncing %zu products (seed %llu)...\n", products,
                static_cast<unsigned long long>(seed));
    const LibrarySync sync = generate_library(products, seed, "2026-01-01T00:00:00.000Z");
    for (const auto& observation : sync.observations) {
      auto recorded = bdl_store::record_product_observation(**opened, observation);
      if (!recorded) die(recorded.error().to_string());
    }
    // The direct calls read the same file through a connection of their own.
    Provider provider(provider_program, root);
    provider.handshake();
    print_header();
    run_catalog(provider, **opened);

    auto fresh = bdl_store::open_bdl_store(dir / "direct" / "bdl.db");
    if (!fresh) die(fresh.error().to_string());
    run_ingest(provider, **fresh, events);
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
