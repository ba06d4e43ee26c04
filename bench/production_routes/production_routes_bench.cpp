// The production and job-document routes through the built kelm-provider, beside the plain tools
// over the same files, in one run.
//
// lists: 500 plans (~8 KB each), 2,000 job build records and 1,000 inspections written into the
// provider data folder's job stores; each of "plan.list", "record.list" and "inspection.list"
// (which read and summarise every document of their store) is timed as a round trip from writing
// the request line to reading its response line, beside `jq -c . <dir>/*.json >/dev/null` over
// the same files. Aim: each route's p50 at most 1.0x jq's.
// inspection: "production.startInspection" of a folder of 5 packages (1 GB together, random
// content), beside `openssl dgst -sha256` of the five plus `bsdtar -tzf` of each (aim: at most
// 1.3x); a "task.list" sent 50 ms after the inspection is timed beside its idle round trip (aim:
// at most 2x).
//
//   bench_production_routes [--plans N] [--records N] [--inspections N] [--repeat N]
//                           [--source-mb N] [--dir PATH] [--provider PATH] [--keep 1]
// The generated source folder is kept under --dir and reused when its size matches.
// A smoke run: 10 plans, 20 records, 20 inspections, one round, a source of 1 MB in assets of
// 256 KiB, in the working folder.
#include <archive.h>
#include <archive_entry.h>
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
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.hpp"

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "production routes bench: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Samples {
  std::vector<double> ms;
  double percentile(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5)];
  }
};

void report(const std::string& name, const Samples& route, const Samples& peer, double aim) {
  const double r = route.percentile(0.5), p = peer.percentile(0.5);
  const double ratio = p > 0 ? r / p : 0.0;
  std::printf("%-34s %5zu  %10.2f %10.2f  %10.2f %10.2f  %6.2f  %s (aim <= %.1f)\n", name.c_str(), route.ms.size(), r,
              route.percentile(0.95), p, peer.percentile(0.95), ratio, ratio <= aim ? "met" : "MISSED", aim);
  std::fflush(stdout);
}

// Milliseconds of one shell command, which must succeed.
double time_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) die("failed: " + command);
  return ms_since(start);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---- Generated documents ----

std::string filler(std::mt19937_64& random, std::size_t bytes) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(bytes, 'a');
  for (char& c : out) c = kLetters[random() % (sizeof kLetters - 1)];
  return out;
}

void write_documents(const fs::path& production, std::size_t plans, std::size_t records, std::size_t inspections) {
  std::mt19937_64 random(7);
  const char* statuses[] = {"draft", "approved", "superseded"};
  for (std::size_t i = 0; i < plans; ++i) {
    const std::string id = "plan-" + std::to_string(i);
    std::string jobs;
    for (int j = 0; j < 24; ++j) {
      if (j > 0) jobs += ",";
      jobs += R"({"jobId":"job-)" + std::to_string(j) + R"(","kind":"import","inputs":{"resolvedSource":{"sourceKind":"original","artifactSha256":")" +
              filler(random, 64) + R"("},"note":")" + filler(random, 160) + R"("}})";
    }
    write_text(production / "plans" / (id + ".json"),
               R"({"schemaVersion":"0.3","planId":")" + id + R"(","status":")" + statuses[i % 3] +
                   R"(","title":"Plan )" + std::to_string(i) + R"( Outfit","recipeId":"recipe-)" + std::to_string(i % 40) +
                   R"(","approvedAt":"2026-12-)" + std::to_string(10 + i % 9) + R"(T10:00:00.000Z","jobs":[)" + jobs +
                   "]}\n");
  }
  for (std::size_t i = 0; i < records; ++i) {
    const std::string id = "build-" + std::to_string(i);
    write_text(production / "records" / (id + ".json"),
               R"({"schemaVersion":"0.3","buildId":")" + id + R"(","recipeId":"recipe-)" + std::to_string(i % 40) +
                   R"(","planId":"plan-)" + std::to_string(i % 500) + R"(","status":")" +
                   (i % 5 == 0 ? "failed" : "succeeded") + R"(","finishedAt":"2026-12-14T10:)" +
                   std::to_string(10 + i % 50) + R"(:00.000Z","jobs":[{"jobId":"job-0","status":"succeeded","detail":")" +
                   filler(random, 600) + "\"}]}\n");
  }
  const char* overall[] = {"pass", "warn", "fail"};
  for (std::size_t i = 0; i < inspections; ++i) {
    const std::string id = "insp-" + std::to_string(i);
    write_text(production / "inspections" / (id + ".json"),
               R"({"schemaVersion":"0.1","inspectionId":")" + id + R"(","avatarRef":{"ref":"avatar-)" +
                   std::to_string(i % 30) + R"("},"performedAt":"2026-12-14T09:)" + std::to_string(10 + i % 50) +
                   R"(:00.000Z","overallStatus":")" + overall[i % 3] + R"(","dimensions":[{"kind":"functional","note":")" +
                   filler(random, 900) + "\"}]}\n");
  }
}

// ---- Generated material source ----

// Five packages of `total_mb` together, each asset 8 MiB of random bytes; reused when present.
void write_source(const fs::path& folder, std::size_t total_mb) {
  const std::uintmax_t wanted = static_cast<std::uintmax_t>(total_mb) * 1024 * 1024;
  const fs::path marker = folder / ".complete";
  if (fs::exists(marker)) {
    std::ifstream in(marker);
    std::uintmax_t size = 0;
    in >> size;
    if (size == wanted) return;
  }
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::size_t kAsset = smoke_or<std::size_t>(8 * 1024 * 1024, 256 * 1024);
  const std::size_t per_package = std::max<std::size_t>(1, wanted / 5 / kAsset);
  std::vector<char> data(kAsset);
  std::mt19937_64 random(11);
  for (int p = 0; p < 5; ++p) {
    const fs::path path = folder / ("Package" + std::to_string(p) + ".unitypackage");
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_filter_option(a, "gzip", "compression-level", "1");
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) die("cannot write " + path.string());
    auto add = [&](const std::string& name, const char* bytes, std::size_t size) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, name.c_str());
      archive_entry_set_size(entry, static_cast<la_int64_t>(size));
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_write_header(a, entry);
      archive_write_data(a, bytes, size);
      archive_entry_free(entry);
    };
    for (std::size_t i = 0; i < per_package; ++i) {
      char guid[33];
      std::snprintf(guid, sizeof guid, "%016llx%016llx", static_cast<unsigned long long>(p + 1),
                    static_cast<unsigned long long>(i + 1));
      const std::string pathname = "Assets/Outfit" + std::to_string(p) + "/Texture" + std::to_string(i) + ".png";
      add(std::string(guid) + "/pathname", pathname.data(), pathname.size());
      for (std::size_t off = 0; off + 8 <= data.size(); off += 8) {
        const std::uint64_t v = random();
        std::memcpy(data.data() + off, &v, 8);
      }
      add(std::string(guid) + "/asset", data.data(), data.size());
    }
    archive_write_close(a);
    archive_write_free(a);
  }
  std::ofstream(marker) << wanted;
}

// ---- The provider ----

class Provider {
 public:
  Provider(const fs::path& program, const fs::path& root) {
    fs::create_directories(root / "home");
    fs::create_directories(root / "editors" / "2022.3.22f1" / "Editor");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string log = (root / "provider-stderr.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {program.string(), "--database", (root / "data" / "tasks.db").string()};
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                    "HOME=" + (root / "home").string(),
                                    "TELVO_PROVIDER_DATA=" + (root / "data").string(),
                                    "TELVO_UNITY_EDITOR=" + (root / "editors" / "2022.3.22f1" / "Editor" / "Unity").string(),
                                    "TELVO_UNITY_EDITORS_ROOT=" + (root / "editors").string()};
    const std::vector<std::string> sanitizer = sanitizer_environment();
    env.insert(env.end(), sanitizer.begin(), sanitizer.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) die("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  ~Provider() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  void send(const std::string& line) {
    std::string_view bytes = line;
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) die("the provider stopped reading");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::string read_line() {
    for (;;) {
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 600'000) <= 0) die("no frame from the provider");
      char chunk[1 << 16];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) die("the provider's output ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The request frame's id and line.
  std::pair<std::string, std::string> frame(const std::string& method, const std::string& params,
                                            const std::string& command_id = "") {
    const std::string id = "f" + std::to_string(next_id_++);
    const std::string command = command_id.empty() ? "" : R"(,"commandId":")" + command_id + "\"";
    return {id, R"({"frameVersion":"0.1","frameId":")" + id +
                    R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"r-)" + id +
                    R"(","correlationId":"c-)" + id + R"(","kind":"command","method":")" + method + "\"" + command +
                    R"(,"params":)" + params + "}}\n"};
  }
  // Waits for the response frames of `ids`; the arrival time of each, from `start`.
  std::map<std::string, double> await(const std::vector<std::string>& ids, Clock::time_point start,
                                      std::map<std::string, std::string>* lines = nullptr) {
    std::map<std::string, double> arrived;
    while (arrived.size() < ids.size()) {
      const std::string line = read_line();
      for (const std::string& id : ids) {
        if (arrived.count(id) == 0 && line.find("\"frameId\":\"" + id + "\"") != std::string::npos &&
            line.find("\"kind\":\"response\"") != std::string::npos) {
          arrived[id] = ms_since(start);
          if (lines) (*lines)[id] = line;
        }
      }
    }
    return arrived;
  }
  // One request's round trip in milliseconds, and its response line.
  double round_trip(const std::string& method, const std::string& params, std::string* line = nullptr,
                    const std::string& command_id = "") {
    auto [id, text] = frame(method, params, command_id);
    const auto start = Clock::now();
    send(text);
    std::map<std::string, std::string> lines;
    const double ms = await({id}, start, &lines)[id];
    if (lines[id].find("\"error\"") != std::string::npos) die(method + " failed: " + lines[id].substr(0, 400));
    if (line) *line = lines[id];
    return ms;
  }
  void handshake() {
    send(R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":null})" "\n");
    for (;;) {
      if (read_line().find("\"frameId\":\"h\"") != std::string::npos) return;
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  int next_id_ = 1;
};

void run_lists(Provider& provider, const fs::path& production, int repeat) {
  struct Route {
    const char* method;
    const char* folder;
  };
  const Route routes[] = {{"plan.list", "plans"}, {"record.list", "records"}, {"inspection.list", "inspections"}};
  for (const Route& route : routes) {
    Samples listed, jq;
    std::string line;
    provider.round_trip(route.method, R"({"limit":200})", &line);  // warm the page cache once
    for (int i = 0; i < repeat; ++i) {
      listed.ms.push_back(provider.round_trip(route.method, R"({"limit":200})"));
      jq.ms.push_back(time_command("jq -c . " + quoted(production / route.folder) + "/*.json >/dev/null"));
    }
    report(route.method, listed, jq, 1.0);
  }
}

void run_inspection(Provider& provider, const fs::path& root, const fs::path& source, int repeat) {
  Samples idle;
  for (int i = 0; i < 10; ++i) idle.ms.push_back(provider.round_trip("task.list", "{}"));
  std::string peer_command = "openssl dgst -sha256";
  for (int p = 0; p < 5; ++p) peer_command += " " + quoted(source / ("Package" + std::to_string(p) + ".unitypackage"));
  peer_command += " >/dev/null";
  std::string list_command;
  for (int p = 0; p < 5; ++p) {
    list_command += (p > 0 ? " && " : "") + std::string("bsdtar -tzf ") +
                    quoted(source / ("Package" + std::to_string(p) + ".unitypackage")) + " >/dev/null";
  }
  Samples inspected, peers, meanwhile;
  const std::string params = R"({"sourceFolder":")" + source.string() + R"(","projectRoot":")" +
                             (root / "project").string() + R"(","artifactOutputRoot":")" +
                             (root / "artifacts").string() + R"(","projectId":"bench"})";
  for (int i = 0; i < repeat; ++i) {
    auto [inspect_id, inspect_text] = provider.frame("production.startInspection", params, "bench-" + std::to_string(i) +
                                                                                           "-" + std::to_string(::getpid()));
    const auto start = Clock::now();
    provider.send(inspect_text);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto [list_id, list_text] = provider.frame("task.list", "{}");
    const auto list_start = Clock::now();
    provider.send(list_text);
    std::map<std::string, std::string> lines;
    const auto arrived = provider.await({inspect_id, list_id}, start, &lines);
    if (lines[inspect_id].find("\"inspectionId\"") == std::string::npos) {
      die("startInspection failed: " + lines[inspect_id].substr(0, 400));
    }
    inspected.ms.push_back(arrived.at(inspect_id));
    meanwhile.ms.push_back(arrived.at(list_id) - std::chrono::duration<double, std::milli>(list_start - start).count());
    peers.ms.push_back(time_command(peer_command) + time_command(list_command));
  }
  report("production.startInspection", inspected, peers, 1.3);
  report("task.list during an inspection", meanwhile, idle, 2.0);
}

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--" + name) return argv[i + 1];
  }
  return fallback;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) {
  using namespace telvo::bench;
  const std::size_t plans = std::stoul(option(argc, argv, "plans", smoke_or<std::string>("500", "10")));
  const std::size_t records = std::stoul(option(argc, argv, "records", smoke_or<std::string>("2000", "20")));
  const std::size_t inspections = std::stoul(option(argc, argv, "inspections", smoke_or<std::string>("1000", "20")));
  const int repeat = std::stoi(option(argc, argv, "repeat", smoke_or<std::string>("5", "1")));
  const std::size_t source_mb = std::stoul(option(argc, argv, "source-mb", smoke_or<std::string>("1024", "1")));
  const fs::path base = smoke_or(fs::temp_directory_path(), fs::current_path());
  const fs::path dir = option(argc, argv, "dir", (base / "bench-production-routes").string());
  const fs::path program = option(argc, argv, "provider", TELVO_PROVIDER_BIN);
  const bool keep = option(argc, argv, "keep", "0") == "1";

  const fs::path root = dir / ("run-" + std::to_string(::getpid()));
  const fs::path production = root / "data" / "production";
  write_documents(production, plans, records, inspections);
  const auto generating = Clock::now();
  write_source(dir / "source", source_mb);
  std::printf("source folder ready in %.1f s\n", ms_since(generating) / 1000);
  fs::create_directories(root / "project" / "Assets");
  write_text(root / "project" / "Assets" / "x.txt", "x");

  std::printf("%-34s %5s  %10s %10s  %10s %10s  %6s\n", "scenario (ms)", "runs", "route p50", "p95", "peer p50",
              "p95", "x p50");
  {
    Provider provider(program, root);
    provider.handshake();
    run_lists(provider, production, repeat);
    run_inspection(provider, root, dir / "source", std::max(1, repeat / 2));
  }
  if (!keep) fs::remove_all(root);
  return 0;
}
