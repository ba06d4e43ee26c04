// A package install through frames to the built kelm-provider, beside its physical floor in the
// same run: the floor is `bsdtar -xf` of the same archive into a fresh folder followed by
// `sync -f` on it (the files written and made durable, nothing else).
//
// Workload: a remote VPM repository on the loopback HTTPS server of the tests (trusted through
// SSL_CERT_FILE), added through "packages.addRemoteRepo"; its listing holds --listing-packages N
// (160) packages of 20 versions each and com.bench.big (about 1 MiB, as a large repository's
// listing with many versions of its SDKs is; what the apply does with the listing grows with it),
// whose archive holds package.json and --files N (3,000) small files in 60 folders. Each round
// installs com.bench.big into a fresh Unity project registered with the Creator Companion:
// "packages.previewInstall" for its digest (not timed), then "packages.applyInstall", timed from
// the request's send to the arrival of its task's "task.completed" frame; the time to the task's
// end (the event's occurredAt, whole milliseconds) is reported beside it. The archive is in the
// VPM home's cache from a first install before the rounds, as it is for any package a user
// installed once. The two arms take turns (who goes first alternating by round) and the file
// system is flushed before each, outside the measure, so that neither pays what the other left
// unwritten.
// Reports the median of the rounds' ratios (install / floor) with their spread, the medians of
// both arms' times, and their CPU: the provider's (all its threads, /proc ticks) over the
// request-to-event span beside bsdtar's and sync's (their rusage); and how many times the apply
// fetched the repository listing from the server. Aim: the install within 1.2x the floor (median
// of rounds).
//
//   bench_package_install [--files N] [--rounds N] [--listing-packages N] [--provider PATH]
// A smoke run: 100 files, 2 listing packages, one round.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "bench_files.hpp"
#include "bench_process.hpp"
#include "bench_provider.hpp"
#include "bench_smoke.hpp"
#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/sha256.hpp"
#include "project_manager/vpm/vpm_fixtures.hpp"
#include "support/https_server.hpp"

extern char** environ;

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
namespace vpm_testing = project_manager::vpm::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kPackage = "com.bench.big";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "package install bench: %s\n", message.c_str());
  std::exit(1);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}
std::string quoted_json(const std::string& text) { return "\"" + escaped(text) + "\""; }

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- The floor: bsdtar and sync as children, with their CPU ---------------------------------------

struct ChildRun {
  double wall_ms = 0;
  double cpu_ms = 0;  // user + system of the child
};

ChildRun run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) die("waiting for " + args[0]);
  const auto end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms_between(start, end), ms(usage.ru_utime) + ms(usage.ru_stime)};
}

void flush_file_system(const fs::path& on) { (void)run_child({"sync", "-f", on.string()}); }

// ---- Frames ---------------------------------------------------------------------------------------

json::Value parsed(const std::string& line) {
  auto frame = json::parse_json_value_text(line);
  if (!frame.has_value()) die("not JSON: " + line.substr(0, 200));
  return std::move(*frame);
}

const json::Value* member(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (const std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    at = at->get(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}
std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = member(v, path);
  return at != nullptr && at->is_string() ? at->as_string() : std::string();
}

// "2026-12-14T04:20:22.123Z" as a point of the system clock.
std::chrono::system_clock::time_point parse_timestamp(const std::string& text) {
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &millis) != 7) {
    die("not a timestamp: " + text);
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(millis);
}

class Session {
 public:
  Session(const fs::path& program, const fs::path& root, const std::vector<std::string>& env)
      : provider_(program, root, env) {
    provider_.handshake();
  }
  Provider& provider() { return provider_; }

  // The value of a request's answer; an error answer ends the run.
  json::Value value(const std::string& method, const std::string& kind, const std::string& params) {
    const json::Value frame = parsed(provider_.request(method, kind, params));
    const json::Value* value = member(frame, {"payload", "value"});
    if (value == nullptr) die(method + " answered no value: " + text_at(frame, {"payload", "error", "code"}));
    return *value;
  }
  // Follows a task to its end with task.get; its result, or the run ends when it did not succeed.
  json::Value finish(const std::string& task_id) {
    for (int i = 0; i < 6000; ++i) {
      const json::Value got = value("task.get", "query", "{\"taskId\":" + quoted_json(task_id) + "}");
      const std::string state = text_at(got, {"state"});
      if (state == "succeeded") return member(got, {"result"}) != nullptr ? *member(got, {"result"}) : json::Value();
      if (state != "queued" && state != "preparing" && state != "running") die("task " + task_id + " ended " + state);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    die("task " + task_id + " did not end");
  }

 private:
  Provider provider_;
};

std::string install_params(const fs::path& project, const std::string& digest = "") {
  std::string params = "{\"projectPath\":" + quoted_json(project.string()) + ",\"packages\":[{\"packageId\":\"" +
                       kPackage + "\",\"version\":null}]";
  if (!digest.empty()) params += ",\"confirmedDigest\":" + quoted_json(digest);
  return params + "}";
}

struct Install {
  double to_event_ms = 0;
  double to_end_ms = 0;  // to the task's end as its event records it (whole ms)
  double cpu_ms = 0;
  std::size_t listing_fetches = 0;  // requests for the listing from the apply's send to its event
};

// Requests the server has had for `target`.
std::size_t requests_for(const testing::LoopbackHttpsServer& server, const std::string& target) {
  const auto requests = server.requests();
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                [&](const testing::RecordedRequest& r) { return r.target == target; }));
}

// Preview, then the timed apply to its completion event, then its result checked.
Install install_into(Session& session, const testing::LoopbackHttpsServer& server, const fs::path& project,
                     const fs::path& flush_on) {
  const json::Value preview = session.value("packages.previewInstall", "query", install_params(project));
  const std::string digest = text_at(preview, {"result", "digest"});
  if (digest.empty()) die("the preview gave no digest");
  flush_file_system(flush_on);

  Provider& p = session.provider();
  static int next = 0;
  const std::string id = "apply" + std::to_string(next++);
  const std::string frame =
      Provider::request_frame(id, "packages.applyInstall", "command", install_params(project, digest));
  const std::size_t fetched_before = requests_for(server, "/index.json");
  const double cpu_before = process_cpu_ms(p.pid());
  const auto sent_system = std::chrono::system_clock::now();
  const auto sent = Clock::now();
  p.send(frame + "\n");
  std::string task_id;
  std::vector<std::pair<std::string, std::string>> completed;  // task id, occurredAt
  Clock::time_point arrived{};
  std::string ended_at;
  std::string line;
  for (int frames = 0; frames < 100'000; ++frames) {
    p.read_line_into(line);
    const auto now = Clock::now();
    if (line.find("\"frameId\":\"" + id + "\"") != std::string::npos) {
      const json::Value answer = parsed(line);
      task_id = text_at(answer, {"payload", "value", "taskId"});
      if (task_id.empty()) die("packages.applyInstall gave no task: " + line.substr(0, 300));
    } else if (line.find("\"task.completed\"") != std::string::npos) {
      const json::Value event = parsed(line);
      completed.emplace_back(text_at(event, {"payload", "taskId"}), text_at(event, {"payload", "occurredAt"}));
      if (arrived == Clock::time_point{}) arrived = now;
    }
    if (!task_id.empty()) {
      const auto own =
          std::find_if(completed.begin(), completed.end(), [&](const auto& c) { return c.first == task_id; });
      if (own != completed.end()) {
        ended_at = own->second;
        if (completed.size() > 1) die("another task completed during the apply");
        break;
      }
    }
  }
  if (ended_at.empty()) die("no completion event for the apply");
  Install out;
  out.to_event_ms = ms_between(sent, arrived);
  out.cpu_ms = process_cpu_ms(p.pid()) - cpu_before;
  out.listing_fetches = requests_for(server, "/index.json") - fetched_before;
  out.to_end_ms = std::chrono::duration<double, std::milli>(parse_timestamp(ended_at) - sent_system).count();
  const json::Value result = session.finish(task_id);
  if (text_at(result, {"result", "kind"}) != "receipt")
    die("the apply did not install: " + text_at(result, {"result", "detail"}));
  return out;
}

std::size_t files_under(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

void write_project(const fs::path& project) {
  vpm_testing::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  vpm_testing::write_text(project / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
  vpm_testing::write_text(project / "Packages" / "manifest.json", R"({"dependencies":{}})");
  vpm_testing::write_text(project / "Assets" / "Scene.unity", "scene");
}

int run(int argc, char** argv) {
  int files = smoke_or(3000, 100);
  int rounds = smoke_or(9, 1);
  int listing_packages = smoke_or(160, 2);
  fs::path program = TELVO_PROVIDER_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files")
      files = std::atoi(argv[i + 1]);
    else if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--listing-packages")
      listing_packages = std::atoi(argv[i + 1]);
    else if (flag == "--provider")
      program = argv[i + 1];
    else
      die("unknown argument " + flag);
  }
  if (files < 1 || rounds < 1 || listing_packages < 0) die("--files and --rounds take a positive number");

  Scratch scratch("package-install");
  const fs::path root = scratch.root();
  testing::LoopbackHttpsServer server;

  // The archive, the same bytes for both arms.
  std::vector<std::pair<std::string, std::string>> entries;
  const std::string manifest_head =
      std::string("{\"name\":\"") + kPackage + "\",\"version\":\"1.0.0\",\"displayName\":\"Big\"";
  entries.emplace_back("package.json", manifest_head + "}");
  for (int i = 0; i < files; ++i) {
    entries.emplace_back("Runtime/F" + std::to_string(i % 60) + "/file" + std::to_string(i) + ".cs",
                         "// file " + std::to_string(i) + "\n" + std::string(200 + i % 300, 'x') + "\n");
  }
  const fs::path archive = root / "big-1.0.0.zip";
  vpm_testing::write_zip(archive, entries);
  const std::string zip = vpm_testing::read_text(archive);
  server.on("/big-1.0.0.zip", testing::ScriptedResponse::text(200, zip));

  // The listing: the big package beside others of 20 versions each.
  std::string packages = std::string("\"") + kPackage + "\":{\"versions\":{\"1.0.0\":" + manifest_head +
                         ",\"url\":" + quoted_json(server.url("/big-1.0.0.zip")) + ",\"zipSHA256\":\"" +
                         core::sha256_hex(zip) + "\"}}}";
  for (int k = 0; k < listing_packages; ++k) {
    const std::string name = "com.bench.other" + std::to_string(k);
    std::string versions;
    for (int v = 0; v < 20; ++v) {
      const std::string version = "1." + std::to_string(v) + ".0";
      versions += (v ? "," : "") + quoted_json(version) + ":{\"name\":" + quoted_json(name) +
                  ",\"version\":" + quoted_json(version) + ",\"displayName\":\"Other " + std::to_string(k) +
                  "\",\"description\":\"A package of the same repository, with a description of some length.\","
                  "\"unity\":\"2022.3\",\"url\":" +
                  quoted_json(server.url("/" + name + "-" + version + ".zip")) + ",\"zipSHA256\":\"" +
                  std::string(64, 'a') + "\",\"vpmDependencies\":{}}";
    }
    packages += "," + quoted_json(name) + ":{\"versions\":{" + versions + "}}";
  }
  const std::string listing =
      "{\"id\":\"com.bench.repo\",\"name\":\"Bench\",\"url\":" + quoted_json(server.url("/index.json")) +
      ",\"packages\":{" + packages + "}}";
  server.on("/index.json", testing::ScriptedResponse::text(200, listing));

  // One fresh project per round and one for the install that fills the cache, all registered.
  std::vector<fs::path> projects;
  std::string registered;
  for (int r = 0; r <= rounds; ++r) {
    projects.push_back(root / "projects" / ("Avatar " + std::to_string(r)));
    write_project(projects.back());
    registered += (r ? "," : "") + quoted_json(projects.back().string());
  }
  vpm_testing::write_text(root / "xdg-data" / "VRChatCreatorCompanion" / "settings.json",
                          "{\"userProjects\":[" + registered +
                              "],\"ignoreOfficialRepository\":true,\"ignoreCuratedRepository\":true,\"userRepos\":[]}");
  vpm_testing::write_text(root / "xdg-config" / "alcom" / "setting.json", R"({"userProjects":[]})");

  Session session(program, root / "provider",
                  {"XDG_DATA_HOME=" + (root / "xdg-data").string(), "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
                   "SSL_CERT_FILE=" + server.certificate_file().string()});
  const json::Value added =
      session.value("packages.addRemoteRepo", "command",
                    "{\"url\":" + quoted_json(server.url("/index.json")) + ",\"name\":\"Bench\"}");
  if (text_at(session.finish(text_at(added, {"taskId"})), {"result", "kind"}) != "repoReceipt")
    die("adding the repository");

  // The first install fetches the archive into the VPM home's cache.
  (void)install_into(session, server, projects[0], root);
  const std::size_t installed_files = files_under(projects[0] / "Packages" / kPackage);

  std::vector<double> ratios, end_ratios, cpu_ratios, install_ms, end_ms, floor_ms, install_cpu, floor_cpu, fetches;
  for (int r = 1; r <= rounds; ++r) {
    const fs::path floor_folder = root / "floor" / std::to_string(r);
    Install ours;
    ChildRun floor;
    const auto provider_arm = [&] { ours = install_into(session, server, projects[r], root); };
    const auto floor_arm = [&] {
      fs::create_directories(floor_folder);
      flush_file_system(root);
      const ChildRun tar = run_child({"bsdtar", "-xf", archive.string(), "-C", floor_folder.string()});
      const ChildRun sync = run_child({"sync", "-f", floor_folder.string()});
      floor = {tar.wall_ms + sync.wall_ms, tar.cpu_ms + sync.cpu_ms};
    };
    if (r % 2 == 1) {
      provider_arm();
      floor_arm();
    } else {
      floor_arm();
      provider_arm();
    }
    if (files_under(projects[r] / "Packages" / kPackage) != installed_files) die("the install's files differ");
    if (files_under(floor_folder) != entries.size()) die("bsdtar's files differ");
    install_ms.push_back(ours.to_event_ms);
    end_ms.push_back(ours.to_end_ms);
    floor_ms.push_back(floor.wall_ms);
    install_cpu.push_back(ours.cpu_ms);
    fetches.push_back(static_cast<double>(ours.listing_fetches));
    floor_cpu.push_back(floor.cpu_ms);
    ratios.push_back(ours.to_event_ms / floor.wall_ms);
    end_ratios.push_back(ours.to_end_ms / floor.wall_ms);
    cpu_ratios.push_back(ours.cpu_ms / std::max(floor.cpu_ms, 1.0));
    std::printf(
        "round %d (%s first): install %.1f ms to its event (%.0f ms to its end), CPU %.0f ms, %zu listing fetches; "
        "bsdtar + sync -f %.1f ms, CPU %.1f ms; %.2fx\n",
        r, r % 2 == 1 ? "install" : "floor", ours.to_event_ms, ours.to_end_ms, ours.cpu_ms, ours.listing_fetches,
        floor.wall_ms, floor.cpu_ms, ratios.back());
    std::fflush(stdout);
    fs::remove_all(floor_folder);
  }

  const Spread ratio = spread_of(ratios), end_ratio = spread_of(end_ratios), cpu_ratio = spread_of(cpu_ratios);
  std::printf(
      "packages.applyInstall of %zu files (a %.1f MiB archive, a %.0f KiB listing) through frames, %d rounds: "
      "%.1f ms to its completion event beside bsdtar -xf + sync -f %.1f ms: %.2fx (%.2f-%.2f; aim: within 1.2x: %s); "
      "to the task's end %.1f ms: %.2fx (%.2f-%.2f); CPU %.0f ms beside bsdtar + sync %.1f ms: %.2fx (%.2f-%.2f); "
      "the listing fetched %.0f times per apply (%.0f-%.0f)\n",
      entries.size(), static_cast<double>(zip.size()) / (1 << 20), static_cast<double>(listing.size()) / 1024, rounds,
      spread_of(install_ms).median, spread_of(floor_ms).median, ratio.median, ratio.low, ratio.high,
      ratio.median <= 1.2 ? "met" : "NOT met", spread_of(end_ms).median, end_ratio.median, end_ratio.low,
      end_ratio.high, spread_of(install_cpu).median, spread_of(floor_cpu).median, cpu_ratio.median, cpu_ratio.low,
      cpu_ratio.high, spread_of(fetches).median, spread_of(fetches).low, spread_of(fetches).high);
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return telvo::bench::run(argc, argv);
}
