// An installer download through the one download engine (partial file, streamed SHA-256, the
// final flush) from the loopback TLS server of the tests, beside an anchor in the same run: a
// bare libcurl program writing the same file, then `openssl dgst -sha256` of it. And the
// re-verification of a cached installer (digest_file, 256 KiB blocks) beside `openssl dgst
// -sha256` of the same file.
//
//   BM_EngineToAnchor   counter engine_to_anchor (aim <= 1.25)
//   BM_VerifyToOpenssl  counter verify_to_openssl (aim <= 1.1)
//
// The test server keeps the whole body in memory, so the download is TELVO_BENCH_INSTALLER_MIB
// MiB (default 128) rather than the 512 MiB of the aim; the cached file is
// TELVO_BENCH_CACHED_MIB MiB (default 1024); a smoke run: 2 MiB and 4 MiB. Peak RSS of the
// process is reported as a counter (it includes the server's copy of the body).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench_smoke.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "project_manager/installers/installer_download.hpp"
#include "support/https_server.hpp"

namespace {

using namespace telvo;
using Clock = std::chrono::steady_clock;

std::uint64_t mib_from_env(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? static_cast<std::uint64_t>(std::atoi(text)) : fallback;
}

struct World {
  telvo::testing::LoopbackHttpsServer server;
  telvo::testing::TempDir dir;
  std::shared_ptr<platform::http::HttpClient> client;
  std::uint64_t bytes = 0;
  core::SystemClock clock;

  World() {
    bytes = mib_from_env("TELVO_BENCH_INSTALLER_MIB", telvo::bench::smoke_or(128, 2)) << 20;
    telvo::testing::ScriptedResponse response;
    const std::string piece(1 << 20, 'i');
    for (std::uint64_t i = 0; i < (bytes >> 20); ++i) response.chunks.push_back(piece);
    server.on("/installer.exe", response);
    client = platform::http::make_http_client(
                 platform::fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}}))
                 .value();
  }
};

World& world() {
  static World w;
  return w;
}

bool engine_once(World& w) {
  const auto path = w.dir / "engine.partial.exe";
  auto partial = project_manager::PartialFile::create(path);
  if (!partial.has_value()) return false;
  project_manager::InstallerDownload rules;
  rules.url = w.server.url("/installer.exe");
  rules.redirect = platform::http::never_redirect();
  rules.max_bytes = w.bytes;
  rules.min_declared = 1;
  rules.max_declared = w.bytes;
  rules.exact_declared = w.bytes;
  rules.progress = [](std::uint64_t, std::optional<std::uint64_t>) { return std::optional<std::string>(); };
  auto body = project_manager::download_to_file(*w.client, rules, partial->file(), w.clock);
  return body.has_value() && body->bytes == w.bytes;
}

std::size_t write_file(char* data, std::size_t size, std::size_t n, void* user) {
  return std::fwrite(data, size, n, static_cast<std::FILE*>(user)) * size;
}

bool anchor_once(World& w) {
  const auto path = w.dir / "anchor.exe";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  CURL* e = curl_easy_init();
  const std::string url = w.server.url("/installer.exe");
  const std::string ca = w.server.certificate_file().string();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_file);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, out);
  const bool ok = curl_easy_perform(e) == CURLE_OK;
  curl_easy_cleanup(e);
  std::fflush(out);
  ::fsync(::fileno(out));
  std::fclose(out);
  const std::string command = "openssl dgst -sha256 " + path.string() + " > /dev/null";
  const bool hashed = std::system(command.c_str()) == 0;
  std::filesystem::remove(path);
  return ok && hashed;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_EngineToAnchor(benchmark::State& state) {
  World& w = world();
  Clock::duration engine{}, anchor{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool a = engine_once(w);
    auto t1 = Clock::now();
    const bool b = anchor_once(w);
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a download failed");
      break;
    }
    engine += t1 - t0;
    anchor += t2 - t1;
  }
  const double c = std::chrono::duration<double>(anchor).count();
  state.counters["engine_to_anchor"] = c > 0 ? std::chrono::duration<double>(engine).count() / c : 0;
  state.counters["MiB"] = static_cast<double>(w.bytes >> 20);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_VerifyToOpenssl(benchmark::State& state) {
  World& w = world();
  const std::uint64_t bytes = mib_from_env("TELVO_BENCH_CACHED_MIB", telvo::bench::smoke_or(1024, 4)) << 20;
  const auto path = w.dir / "cached.exe";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string piece(1 << 20, 'c');
    for (std::uint64_t i = 0; i < (bytes >> 20); ++i) out << piece;
  }
  Clock::duration verify{}, openssl{};
  project_manager::FileDigestRules rules;
  rules.max_size = bytes;
  const std::string command = "openssl dgst -sha256 " + path.string() + " > /dev/null";
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto digested = project_manager::digest_file(path, rules, w.clock);
    auto t1 = Clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    auto t2 = Clock::now();
    if (!digested.has_value() || !ok) {
      state.SkipWithError("hashing failed");
      break;
    }
    verify += t1 - t0;
    openssl += t2 - t1;
  }
  const double c = std::chrono::duration<double>(openssl).count();
  state.counters["verify_to_openssl"] = c > 0 ? std::chrono::duration<double>(verify).count() / c : 0;
  std::filesystem::remove(path);
}

BENCHMARK(BM_EngineToAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(telvo::bench::smoke_or(3, 1));
BENCHMARK(BM_VerifyToOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(telvo::bench::smoke_or(3, 1));

}  // namespace
BENCHMARK_MAIN();
