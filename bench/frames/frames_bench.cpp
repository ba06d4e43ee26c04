// Frame throughput and latency of the running back end, beside a minimal C++ line-echo program
// measured the same way in the same run (this program itself, started with --echo).
//
//   bench_frames [--frames N] [--round-trips N] [--starts N] [--repeat N] [--provider PATH]
//                [--demo-tasks N] [--demo-only] [--memory-only] [--frames-only] [--task-gets N]
//
// Reports, for each program: frames per second when N request frames (an unknown method) and N
// handshakes are piped through it (a writer thread feeds standard input while the main thread
// reads the answers), the median round trip of one frame at a time, and the median time from
// exec to the first answer (for the provider: the handshake answer on an existing data
// directory). Throughputs are the best of --repeat runs (3), the two programs taking turns, so
// that a busy machine disturbs both alike (aim: the provider's unknown-method frames at least 0.5x
// the echo's). Then --task-gets N (1,000) round trips of task.get for a stored task, one frame at
// a time, beside the echo's round trips of the same line, the two taking turns by hundreds (aim:
// the provider's median within 1.5x the echo's); --frames-only runs these parts alone. Then the
// provider's start again, with 10,000 finished
// tasks written into its task database, beside its start on the empty one (aim: within 2x).
// Then the start with a warehouse configured, on an empty store and on one with 100,000 stored
// tasks (1,000 of them reconciliations with proofs), the two taking turns (aim: within 1.2x).
// Then the start on a present library of --library-copies N (202,000) copies: bench/library_db's
// large warehouse scaled, every copy a file in its item folder (62,000 item folders at full size);
// first the one start after an update that looks into every item folder once, then the starts
// taking turns with the empty store's (aim: within 1.2x). --start-only runs these two parts alone.
// Last, with --demo-tasks N (10,000) demonstration tasks started one line each and left running,
// the provider's unknown-method rate beside the echo's (aim: at least 0.5x); --demo-only runs this
// part alone (with its own echo figure). Last, the resident memory of one 15 MB frame of
// 400,000 small objects read as typed parameters, beside the echo's (aim: the provider's peak at
// most 6x the frame), then the same frame to an unknown method with its CPU time beside the
// echo's (aims: peak at most 3x the frame above idle, CPU at most 1.5x), and the peak of a writer
// that sends 500,000 unknown-method frames without waiting; --memory-only runs this part alone.
// Last, task.get behind that frame: --behind-rounds N (50) times the frame is sent and task.get
// asked at once, one at a time, until the frame is answered; the p99 of the first ask of each
// round and of every ask, beside task.get p99 on the idle provider in the same run (aim: at most
// 50 ms); --behind-only runs this part alone.
// kelm-provider is looked up beside this program unless --provider names it.
// With --windows-provider PATH (build-windows-release/bin/kelm-provider.exe), the Windows build
// runs under Wine (/usr/lib/wine/wine64, a Wine prefix of the run's own) as a third program of the
// table, with its demo-task rate: Wine's figures on this machine, not Windows'. Its start includes
// Wine's own process start; the Wine server stays up between starts.
// Then task.get at gaps of 0, 0.1, 0.5, 2 and 10 ms between an answer and the next request
// beside the echo at the same gaps, --gap-rounds N (27) rounds of --gap-trips N (200) each, the two
// taking turns per round (a round's ratio swings 0.7-2x on a shared machine; 27 keep the median
// steady from run to run): the median of the rounds' ratios of round trip (aim: at most 1.5x) and
// of CPU per request (every thread's time on a CPU; aim: at most 3x), with their spread. Then a
// task's completion event after the task's end: --event-rounds N (9) rounds of --event-tasks N
// (20) imports of a missing folder (each fails at once), p50 and p99 from the event's occurredAt
// to its frame (aim: p99 within 1 ms). --gaps-only and --events-only run these parts alone.
// A smoke run: 1,000 frames, 20 round trips (and task.gets), one start and one round, 10 demo
// tasks, 100 and 1,000 stored tasks (10 reconciliations), a library of about 200 copies, a frame of
// 20,000 objects, 5,000 frames of the writer that does not wait, 20 idle asks, one round of 10
// task.gets at gaps 0 and 1 ms, one round of 2 imports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_process.hpp"
#include "bench_smoke.hpp"
#include "bench_task_rows.hpp"
#include "core/sqlite.hpp"
#include "library_db/library_generator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int run_echo() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(1, rest.data(), rest.size());
      if (n <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  return 0;
}

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    for (const std::string& entry : telvo::bench::sanitizer_environment()) envs.push_back(entry);
    std::vector<char*> cenv;
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    started_ = Clock::now();
    if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, cargv.data(), cenv.data()) != 0) {
      throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    close_input();
    if (out_ >= 0) ::close(out_);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  Clock::time_point started() const { return started_; }
  pid_t pid() const { return pid_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("child closed its input");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Reads the next piece of the child's output into the buffer.
  void refill() {
    ssize_t n = ::read(out_, buf_, sizeof buf_);
    if (n <= 0) throw std::runtime_error("child output ended early");
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
  }
  // The next line, without its line feed.
  std::string next_line() {
    std::string line;
    for (;;) {
      if (pos_ == len_) refill();
      const char* nl = static_cast<const char*>(std::memchr(buf_ + pos_, '\n', len_ - pos_));
      const std::size_t end = nl == nullptr ? len_ : static_cast<std::size_t>(nl - buf_);
      line.append(buf_ + pos_, end - pos_);
      pos_ = nl == nullptr ? end : end + 1;
      if (nl != nullptr) return line;
    }
  }
  // Reads until `lines` more line feeds have arrived, or, with `response_only`, until `lines` more
  // response frames have (other lines, the task events, are passed over).
  void read_lines(std::size_t lines, bool response_only = false) {
    static constexpr std::string_view kResponse = R"("kind":"response")";
    while (lines > 0) {
      if (pos_ == len_) refill();
      const char* nl = static_cast<const char*>(std::memchr(buf_ + pos_, '\n', len_ - pos_));
      const std::size_t end = nl == nullptr ? len_ : static_cast<std::size_t>(nl - buf_) + 1;
      if (response_only) line_.append(buf_ + pos_, end - pos_);
      pos_ = end;
      if (nl == nullptr) continue;
      if (!response_only || line_.find(kResponse) != std::string::npos) --lines;
      line_.clear();
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  char buf_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::string line_;  // the line read so far, when counting responses
  Clock::time_point started_;
};

struct Target {
  std::string name;
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
};

double frames_per_second(const Target& target, const std::string& line, std::size_t frames) {
  Child child(target.argv, target.env);
  child.send(line);
  child.read_lines(1);  // started and serving
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += line;
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < frames; sent += 1000) child.send(batch);
  });
  child.read_lines((frames + 999) / 1000 * 1000);
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return static_cast<double>((frames + 999) / 1000 * 1000) / elapsed;
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double round_trip_us(const Target& target, const std::string& line, std::size_t trips) {
  Child child(target.argv, target.env);
  child.send(line);
  child.read_lines(1);
  std::vector<double> samples;
  samples.reserve(trips);
  for (std::size_t i = 0; i < trips; ++i) {
    const auto start = Clock::now();
    child.send(line);
    child.read_lines(1);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return median_us(std::move(samples));
}

// An aim's verdict.
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

const char* kTaskGet =
    R"({"frameVersion":"0.1","frameId":"t","kind":"request","payload":{"contractVersion":"0.1","requestId":"r",)"
    R"("correlationId":"c","kind":"query","method":"task.get","params":{"taskId":"prod-bench-000003"}}})"
    "\n";

// `trips` round trips of task.get for a stored task through the provider beside the echo's of the
// same line, each program started once and the two taking turns by hundreds: the medians in us.
std::pair<double, double> task_get_round_trips_us(const Target& echo, const Target& kelm, std::size_t trips) {
  Child e(echo.argv, echo.env);
  Child k(kelm.argv, kelm.env);
  for (Child* child : {&e, &k}) {
    child->send(kTaskGet);
    child->read_lines(1);
  }
  std::vector<double> echo_us, kelm_us;
  auto trip = [](Child& child, std::vector<double>& samples) {
    const auto start = Clock::now();
    child.send(kTaskGet);
    child.read_lines(1);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  };
  for (std::size_t done = 0; done < trips;) {
    const std::size_t turn = std::min<std::size_t>(100, trips - done);
    for (std::size_t i = 0; i < turn; ++i) trip(e, echo_us);
    for (std::size_t i = 0; i < turn; ++i) trip(k, kelm_us);
    done += turn;
  }
  return {median_us(std::move(echo_us)), median_us(std::move(kelm_us))};
}

void report_task_get_round_trips(const Target& echo, const Target& kelm, std::size_t trips) {
  const auto [echo_us, kelm_us] = task_get_round_trips_us(echo, kelm, trips);
  std::printf("task.get round trips (%zu, one frame at a time, a stored task): kelm-provider median %.1f us, line echo "
              "%.1f us: %.2fx (aim: at most 1.5x): %s\n",
              trips, kelm_us, echo_us, kelm_us / echo_us, verdict(kelm_us <= 1.5 * echo_us));
}

double start_us(const Target& target, const std::string& line, std::size_t starts) {
  std::vector<double> samples;
  for (std::size_t i = 0; i < starts; ++i) {
    Child child(target.argv, target.env);
    child.send(line);
    child.read_lines(1);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - child.started()).count());
  }
  return median_us(std::move(samples));
}

using telvo::bench::fill_finished_tasks;
using telvo::bench::smoke_or;

const int kLargeFrameObjects = smoke_or(400000, 20000);
const std::size_t kIdleAsks = smoke_or<std::size_t>(2000, 20);
const std::size_t kWriterFrames = smoke_or<std::size_t>(500000, 5000);
// Zeros in each of the lines of report_decoded_lines_memory: a line of 16 MiB at full size.
const std::size_t kDecodedLineZeros = smoke_or<std::size_t>(8000000, 100000);

// Reconciliations among the finished tasks: their idempotency records and one progress event with
// a proof each, as the proof loading reads them.
void fill_reconciliations(const std::filesystem::path& db_path, std::size_t n) {
  auto db = telvo::core::Connection::open(db_path.string());
  if (!db) throw std::runtime_error("cannot open " + db_path.string());
  const std::string count = std::to_string(n);
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
      ") INSERT INTO tasks (task_id, correlation_id, state, revision, cancel_requested, result_json, created_at, "
      "updated_at) SELECT printf('rec-bench-%06d', i), printf('library-reconcile:k%06d', i), 'succeeded', 3, 0, "
      "'{\"matched\":1}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n; "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
      ") INSERT INTO command_idempotency (command_kind, idempotency_key, request_fingerprint, task_id, "
      "response_json, created_at) SELECT 'library.reconcileSources', printf('k%06d', i), 'f', "
      "printf('rec-bench-%06d', i), '{}', '2026-01-01T00:00:00.000Z' FROM n; "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
      ") INSERT INTO task_events (task_id, revision, kind, state, occurred_at, correlation_id, payload_json) "
      "SELECT printf('rec-bench-%06d', i), 2, 'progress', 'running', '2026-01-01T00:00:01.000Z', "
      "printf('library-reconcile:k%06d', i), printf('{\"operation\":\"library.reconcileSources\",\"proof\":"
      "{\"copyId\":\"cpy-%06d\",\"stamp\":{\"location\":\"/w/f%06d\",\"expected\":\"sha256:%064d\","
      "\"length\":10,\"modified\":null,\"created\":null},\"outcome\":\"present\"}}', i, i, i) FROM n";
  if (!db->exec(sql)) throw std::runtime_error("cannot store the reconciliations");
}

// The library database at `db_path` filled with bench/library_db's large warehouse scaled to about
// `copies` copies, stored under `warehouse`, where each copy is written as a small file: a user's
// library as it is on the disk. The number of item folders.
std::size_t write_present_library(const std::filesystem::path& db_path, const std::filesystem::path& warehouse,
                                  std::size_t copies) {
  constexpr double kFullCopies = 101'000;
  telvo::bench::load_warehouse_workload(
      db_path.string(), telvo::bench::scaled_shape({}, static_cast<double>(copies) / kFullCopies), 42,
      (warehouse.parent_path() / "downloads").string(), false);
  auto db = telvo::core::Connection::open(db_path.string());
  if (!db) throw std::runtime_error("cannot open " + db_path.string());
  // The generator stores its copies under "/warehouse".
  const std::string root = warehouse.string();
  if (!db->exec("UPDATE artifact_copies SET stored_path = '" + root + "' || substr(stored_path, 11)")) {
    throw std::runtime_error("cannot place the copies");
  }
  auto listed = db->prepare("SELECT stored_path FROM artifact_copies");
  if (!listed) throw std::runtime_error("cannot list the copies");
  const std::string content(64, 'c');
  std::set<std::filesystem::path> folders;
  while (listed->step().value_or(telvo::core::Step::Done) == telvo::core::Step::Row) {
    const std::filesystem::path file = listed->read_text(0).value_or("");
    if (folders.insert(file.parent_path()).second) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // As an earlier version left it: without the records of replacements that a start makes.
  std::filesystem::remove_all(warehouse / ".telvo-replacements");
  // On the disk, as a library is by the time it is started: the writing back of what was just
  // written would otherwise still compete with the timed starts.
  const int folder = ::open(warehouse.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::syncfs(folder);
    ::close(folder);
  }
  std::size_t items = 0;
  for (const auto& entry : std::filesystem::directory_iterator(warehouse)) items += entry.is_directory() ? 1 : 0;
  return items;
}

const char* kUnknownMethod =
    R"({"frameVersion":"0.1","frameId":"b","kind":"request","payload":{"contractVersion":"0.1","requestId":"r",)"
    R"("correlationId":"c","kind":"query","method":"bench.unknown","params":{}}})"
    "\n";
// Starts `demo_tasks` demonstration tasks, one line each, brings the last ones to "running" (every
// line moves each demonstration task one step), then pipes `frames` unknown-method requests
// through the same provider: its frames per second with that many running demonstration tasks.
double frames_with_demo_tasks(const Target& target, const std::string& line, std::size_t demo_tasks,
                              std::size_t frames) {
  Child child(target.argv, target.env);
  child.send(line);
  child.read_lines(1, true);
  std::thread starter([&] {
    std::string starts;
    for (std::size_t i = 0; i < demo_tasks; ++i) {
      starts += R"({"frameVersion":"0.1","frameId":"d","kind":"request","payload":{"contractVersion":"0.1",)"
                R"("requestId":"r","correlationId":"c","kind":"command","method":"task.startDemo","commandId":"bench-)" +
                std::to_string(i) + R"(","params":{}}})" "\n";
      if (starts.size() > (1 << 16)) child.send(std::exchange(starts, {}));
    }
    child.send(starts + line + line);
  });
  child.read_lines(demo_tasks + 2, true);
  starter.join();
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += line;
  const std::size_t total = (frames + 999) / 1000 * 1000;
  const auto start = Clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < total; sent += 1000) child.send(batch);
  });
  child.read_lines(total, true);
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return static_cast<double>(total) / elapsed;
}

const char* kHandshake = R"({"frameVersion":"0.1","frameId":"h","kind":"handshake","payload":null})" "\n";

using telvo::bench::process_cpu_ms;
using telvo::bench::status_mib;

// One large frame: 400,000 small objects (about 15 MB) as the `packages` of `method`; for
// "packages.previewInstall" read into the method's typed parameter record and then refused (the
// project is not registered).
std::string large_frame(const std::string& method = "packages.previewInstall") {
  std::string out =
      R"({"frameVersion":"0.1","frameId":"m","kind":"request","payload":{"contractVersion":"0.1","requestId":"r",)"
      R"("correlationId":"c","kind":"query","method":")" + method + R"(","params":{"projectPath":)"
      R"("/nonexistent/bench-project","packages":[)";
  for (int i = 0; i < kLargeFrameObjects; ++i) {
    if (i > 0) out += ',';
    out += R"({"packageId":"p)" + std::to_string(100000 + i) + R"(","version":"1.0"})";
  }
  return out + "]}}}\n";
}

struct FrameMemory {
  double idle_mib = 0;  // resident after the first answer
  double peak_mib = 0;  // the high-water mark after the large frame's answer
  double cpu_ms = 0;    // the program's CPU time for the large frame
};

// The program's resident memory once it serves, and its high-water mark and CPU time over
// `load` (read while it still runs); `load` is told whether the program is the line echo.
template <typename Load>
FrameMemory memory_over(const Target& target, Load load) {
  Child child(target.argv, target.env);
  const bool echo = target.name == "line echo (C++)";
  child.send(kUnknownMethod);
  child.read_lines(1, !echo);
  FrameMemory out;
  out.idle_mib = status_mib(child.pid(), "VmRSS");
  const double cpu = process_cpu_ms(child.pid());
  load(child, echo);
  out.cpu_ms = process_cpu_ms(child.pid()) - cpu;
  out.peak_mib = status_mib(child.pid(), "VmHWM");
  return out;
}

// The same over one large frame.
FrameMemory frame_memory(const Target& target, const std::string& frame) {
  return memory_over(target, [&](Child& child, bool echo) {
    child.send(frame);
    child.read_lines(1, !echo);
  });
}

void report_frame_memory(const Target& echo, const Target& kelm) {
  const std::string frame = large_frame();
  const double frame_mib = static_cast<double>(frame.size()) / (1024.0 * 1024.0);
  const FrameMemory e = frame_memory(echo, frame);
  const FrameMemory k = frame_memory(kelm, frame);
  std::printf("one %.1f MiB frame of %d small objects (typed params): kelm-provider idle %.1f MiB, peak %.1f "
              "MiB (%.2fx the frame above idle, %.2fx in all); line echo idle %.1f MiB, peak %.1f MiB (aim: "
              "provider at most 6x)\n",
              frame_mib, kLargeFrameObjects, k.idle_mib, k.peak_mib, (k.peak_mib - k.idle_mib) / frame_mib,
              k.peak_mib / frame_mib,
              e.idle_mib, e.peak_mib);
  // The same frame to a method nothing answers: decided by the name, the params never built.
  const FrameMemory u = frame_memory(kelm, large_frame("bench.unknown"));
  std::printf("the same frame to an unknown method: kelm-provider idle %.1f MiB, peak %.1f MiB (%.2fx the frame above "
              "idle, aim at most 3x), %.0f ms CPU (%.2fx the line echo's %.0f ms, aim at most 1.5x)\n",
              u.idle_mib, u.peak_mib, (u.peak_mib - u.idle_mib) / frame_mib, u.cpu_ms, u.cpu_ms / std::max(e.cpu_ms, 1.0),
              e.cpu_ms);
}

// Lines whose values take far more memory decoded than as text: each an unknown-method request
// whose payload holds an array of `zeros` zeros, `lines` of them written at once. The program's
// resident memory before and at its peak: what the decoded frames take stays within a fixed
// multiple of the line limit, however many such lines wait.
void report_decoded_lines_memory(const Target& kelm, std::size_t zeros) {
  std::string line = R"({"frameVersion":"0.1","frameId":"z","kind":"request","payload":{"contractVersion":"0.1",)"
                     R"("requestId":"z","correlationId":"c","kind":"command","method":"bench.unknown","zeros":[0)";
  line.reserve(line.size() + 2 * zeros + 8);
  for (std::size_t i = 1; i < zeros; ++i) line += ",0";
  line += "]}}\n";
  const double line_mib = static_cast<double>(line.size()) / (1024.0 * 1024.0);
  for (const std::size_t lines : {std::size_t{1}, std::size_t{4}, smoke_or<std::size_t>(16, 4)}) {
    const FrameMemory m = memory_over(kelm, [&](Child& child, bool) {
      std::thread writer([&] {
        for (std::size_t i = 0; i < lines; ++i) child.send(line);
      });
      child.read_lines(lines, true);
      writer.join();
    });
    std::printf("%zu lines of %.1f MiB, each an array of %zu zeros: kelm-provider idle %.1f MiB, peak %.1f MiB (%.1fx "
                "one line above idle)\n",
                lines, line_mib, zeros, m.idle_mib, m.peak_mib, (m.peak_mib - m.idle_mib) / line_mib);
  }
}

// A writer that sends `frames` unknown-method requests as fast as the pipe takes them while the
// answers are read: the program's resident memory before and at its peak (what it buffers of
// requests not yet answered).
FrameMemory fast_writer_memory(const Target& target, std::size_t frames) {
  return memory_over(target, [&](Child& child, bool echo) {
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += kUnknownMethod;
    const std::size_t total = (frames + 999) / 1000 * 1000;
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < total; sent += 1000) child.send(batch);
    });
    child.read_lines(total, !echo);
    writer.join();
  });
}

void report_fast_writer(const Target& echo, const Target& kelm, std::size_t frames) {
  const double sent_mib = static_cast<double>(frames * std::strlen(kUnknownMethod)) / (1024.0 * 1024.0);
  const FrameMemory e = fast_writer_memory(echo, frames);
  const FrameMemory k = fast_writer_memory(kelm, frames);
  std::printf("a writer that does not wait, %zu unknown-method frames (%.1f MiB): kelm-provider idle %.1f MiB, peak "
              "%.1f MiB; line echo idle %.1f MiB, peak %.1f MiB\n",
              frames, sent_mib, k.idle_mib, k.peak_mib, e.idle_mib, e.peak_mib);
}

// One task.get of a stored task and its answer, in ms; a line with `other` in it (another frame's
// id) met on the way sets `seen`.
double ask_task_get(Child& child, std::size_t n, std::string_view other, bool& seen) {
  const std::string id = "t" + std::to_string(n);
  const std::string marker = "\"frameId\":\"" + id + "\"";
  const auto start = Clock::now();
  child.send(R"({"frameVersion":"0.1","frameId":")" + id +
             R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"r","correlationId":"c",)"
             R"("kind":"query","method":"task.get","params":{"taskId":"prod-bench-000003"}}})" "\n");
  for (;;) {
    const std::string line = child.next_line();
    if (line.find(marker) != std::string::npos) break;
    if (line.find(other) != std::string::npos) seen = true;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile_ms(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
  return ms[std::min(ms.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// task.get on the idle provider (its store holding the finished tasks of the run), then behind a
// 15 MB frame to an unknown method, `rounds` times (main's comment).
void report_task_get_behind_large_frame(const Target& kelm, std::size_t rounds) {
  Child child(kelm.argv, kelm.env);
  child.send(kHandshake);
  child.read_lines(1, true);
  std::size_t n = 0;
  bool unused = false;
  std::vector<double> idle;
  for (std::size_t i = 0; i < kIdleAsks; ++i) idle.push_back(ask_task_get(child, n++, "\n", unused));
  const std::string frame = large_frame("bench.unknown");
  std::vector<double> first, all;
  for (std::size_t r = 0; r < rounds; ++r) {
    child.send(frame);
    bool answered = false;
    do {
      all.push_back(ask_task_get(child, n++, R"("frameId":"m")", answered));
      if (first.size() == r) first.push_back(all.back());
    } while (!answered);
  }
  std::printf("task.get behind a %.1f MiB frame to an unknown method, %zu rounds: first ask p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms; every ask (%zu) p99 %.2f ms (aim: p99 at most 50 ms; anchor: task.get on the idle provider, "
              "%zu asks, p50 %.3f ms, p99 %.3f ms, max %.2f ms)\n",
              static_cast<double>(frame.size()) / (1024.0 * 1024.0), rounds, percentile_ms(first, 0.5),
              percentile_ms(first, 0.99), percentile_ms(first, 1.0), all.size(), percentile_ms(all, 0.99), idle.size(),
              percentile_ms(idle, 0.5), percentile_ms(idle, 0.99), percentile_ms(idle, 1.0));
}

using telvo::bench::scheduler_times;

// The median of per-round ratios, with the lowest and the highest.
struct RoundRatios {
  double median = 0, low = 0, high = 0;
};
RoundRatios round_ratios(std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

// Waits `gap` after an answer before the next request, as a front end between two clicks: a short
// gap awake (a sleep that short oversleeps), a long one asleep.
void pause_for(std::chrono::microseconds gap) {
  if (gap.count() == 0) return;
  if (gap < std::chrono::milliseconds(1)) {
    const auto until = Clock::now() + gap;
    while (Clock::now() < until) {
    }
    return;
  }
  std::this_thread::sleep_for(gap);
}

// `trips` round trips of task.get, `gap` apart: the median round trip in us and the program's CPU
// (every thread, on a CPU) per request in us.
std::pair<double, double> task_gets_at_gap(Child& child, std::size_t trips, std::chrono::microseconds gap) {
  std::vector<double> samples;
  samples.reserve(trips);
  const double cpu_before = scheduler_times(child.pid()).on_cpu_ms;
  for (std::size_t i = 0; i < trips; ++i) {
    pause_for(gap);
    const auto start = Clock::now();
    child.send(kTaskGet);
    child.read_lines(1);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double cpu_us = (scheduler_times(child.pid()).on_cpu_ms - cpu_before) * 1000.0 / static_cast<double>(trips);
  return {median_us(std::move(samples)), cpu_us};
}

// task.get at several gaps between an answer and the next request, beside the line echo of the
// same line at the same gaps: `rounds` rounds, in each the two programs take turns (who goes first
// alternating) with `trips` round trips per gap; per round the ratio of the medians and of the CPU
// per request, then the median of the rounds' ratios with their spread. Aims: round trip at most
// 1.5x the echo's and CPU per request at most 3x the echo's, at every gap.
void report_task_get_gaps(const Target& echo, const Target& kelm, std::size_t rounds, std::size_t trips) {
  const std::vector<std::chrono::microseconds> gaps =
      telvo::bench::smoke_run()
          ? std::vector<std::chrono::microseconds>{std::chrono::microseconds(0), std::chrono::microseconds(1000)}
          : std::vector<std::chrono::microseconds>{std::chrono::microseconds(0), std::chrono::microseconds(100),
                                                   std::chrono::microseconds(500), std::chrono::microseconds(2000),
                                                   std::chrono::microseconds(10000)};
  Child e(echo.argv, echo.env);
  Child k(kelm.argv, kelm.env);
  for (Child* child : {&e, &k}) {
    child->send(kTaskGet);
    child->read_lines(1);
  }
  for (const auto gap : gaps) {
    std::vector<double> trip_ratios, cpu_ratios, echo_trip, kelm_trip, echo_cpu, kelm_cpu;
    for (std::size_t r = 0; r < rounds; ++r) {
      std::pair<double, double> ef, kf;
      if (r % 2 == 0) {
        ef = task_gets_at_gap(e, trips, gap);
        kf = task_gets_at_gap(k, trips, gap);
      } else {
        kf = task_gets_at_gap(k, trips, gap);
        ef = task_gets_at_gap(e, trips, gap);
      }
      echo_trip.push_back(ef.first);
      kelm_trip.push_back(kf.first);
      echo_cpu.push_back(ef.second);
      kelm_cpu.push_back(kf.second);
      trip_ratios.push_back(kf.first / ef.first);
      cpu_ratios.push_back(kf.second / std::max(ef.second, 0.1));
    }
    const RoundRatios trip = round_ratios(trip_ratios);
    const RoundRatios cpu = round_ratios(cpu_ratios);
    std::printf(
        "task.get %zu rounds of %zu, %.1f ms after each answer: round trip %.1f us beside the echo's %.1f us: "
        "%.2fx (%.2f-%.2f; aim: at most 1.5x: %s); CPU per request %.1f us beside %.1f us: %.2fx (%.2f-%.2f; "
        "aim: at most 3x: %s)\n",
        rounds, trips, static_cast<double>(gap.count()) / 1000.0, median_us(kelm_trip), median_us(echo_trip),
        trip.median, trip.low, trip.high, verdict(trip.median <= 1.5), median_us(kelm_cpu), median_us(echo_cpu),
        cpu.median, cpu.low, cpu.high, verdict(cpu.median <= 3.0));
  }
}

// "2026-12-14T04:20:22.123Z" as a point of the system clock.
std::chrono::system_clock::time_point parse_timestamp(const std::string& text) {
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &millis) != 7) {
    throw std::runtime_error("not a timestamp: " + text);
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(millis);
}

// A member's text in a frame's line.
std::string text_member(const std::string& line, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  return line.substr(from, line.find('"', from) - from);
}

// A task's completion event after its end: `rounds` rounds of `tasks` one-folder
// "warehouse.import" tasks of a folder that is not there (each fails at once), one at a time,
// each followed to its "task.completed" frame; the time from the task's end (the event's
// occurredAt, whole milliseconds: the figures are up to 1 ms above the true ones) to the frame's
// arrival, p50 and p99, beside the echo's median round trip of a line in the same round. Aim: p99
// within 1 ms of the end.
void report_completion_events(const Target& echo, const Target& kelm, std::size_t rounds, std::size_t tasks,
                              const char* where) {
  Child e(echo.argv, echo.env);
  Child k(kelm.argv, kelm.env);
  e.send(kHandshake);
  e.read_lines(1);
  k.send(kHandshake);
  k.read_lines(1);
  std::vector<double> after_end_ms, echo_ms;
  std::size_t n = 0;
  for (std::size_t r = 0; r < rounds; ++r) {
    std::vector<double> trips;
    for (std::size_t i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      e.send(kHandshake);
      e.read_lines(1);
      trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    echo_ms.push_back(median_us(std::move(trips)));
    for (std::size_t i = 0; i < tasks; ++i) {
      const std::string id = "imp" + std::to_string(n++);
      k.send(R"({"frameVersion":"0.1","frameId":")" + id +
             R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + id +
             R"(","correlationId":"c","kind":"command","method":"warehouse.import","params":{"sourceFolders":)"
             R"(["/nonexistent/bench-import"]}}})"
             "\n");
      std::string task_id;
      std::map<std::string, double> ended;  // by task id: the completion frame's time after the end
      for (;;) {
        const std::string line = k.next_line();
        const auto arrived = std::chrono::system_clock::now();
        if (line.find("\"frameId\":\"" + id + "\"") != std::string::npos) {
          task_id = text_member(line, "taskId");
          if (task_id.empty()) throw std::runtime_error("warehouse.import gave no task: " + line.substr(0, 300));
        } else if (line.find("\"kind\":\"task.completed\"") != std::string::npos) {
          ended[text_member(line, "taskId")] =
              std::chrono::duration<double, std::milli>(arrived - parse_timestamp(text_member(line, "occurredAt")))
                  .count();
        }
        if (!task_id.empty() && ended.count(task_id) != 0) {
          after_end_ms.push_back(ended[task_id]);
          break;
        }
      }
    }
  }
  const double p99 = percentile_ms(after_end_ms, 0.99);
  std::printf(
      "task.completed after its task's end, task database %s, %zu tasks in %zu rounds: p50 %.2f ms, p99 %.2f ms, max "
      "%.2f ms "
      "(occurredAt in whole ms: up to 1 ms above; aim: p99 within 1 ms: %s); the line echo's round trip in "
      "the same rounds %.3f ms\n",
      where, after_end_ms.size(), rounds, percentile_ms(after_end_ms, 0.5), p99, percentile_ms(after_end_ms, 1.0),
      verdict(p99 <= 1.0), median_us(echo_ms));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::size_t frames = smoke_or<std::size_t>(100000, 1000), trips = smoke_or<std::size_t>(20000, 20),
              starts = smoke_or<std::size_t>(20, 1), repeat = smoke_or<std::size_t>(3, 1),
              demo_tasks = smoke_or<std::size_t>(10000, 10);
  bool demo_only = false;
  bool memory_only = false;
  bool frames_only = false;
  std::size_t task_gets = smoke_or<std::size_t>(1000, 20);
  bool behind_only = false;
  bool start_only = false;
  std::size_t behind_rounds = smoke_or<std::size_t>(50, 1);
  std::size_t library_copies = smoke_or<std::size_t>(202000, 200);
  bool gaps_only = false;
  bool events_only = false;
  std::size_t gap_rounds = smoke_or<std::size_t>(27, 1), gap_trips = smoke_or<std::size_t>(200, 10);
  std::size_t event_rounds = smoke_or<std::size_t>(9, 1), event_tasks = smoke_or<std::size_t>(20, 2);
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  std::filesystem::path provider = self.parent_path() / "kelm-provider";
  std::filesystem::path windows_provider;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--echo") return run_echo();
    if (i + 1 < argc && a == "--frames") frames = std::stoul(argv[++i]);
    else if (i + 1 < argc && a == "--round-trips") trips = std::stoul(argv[++i]);
    else if (i + 1 < argc && a == "--starts") starts = std::stoul(argv[++i]);
    else if (i + 1 < argc && a == "--repeat") repeat = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (i + 1 < argc && a == "--provider") provider = argv[++i];
    else if (i + 1 < argc && a == "--windows-provider") windows_provider = argv[++i];
    else if (i + 1 < argc && a == "--demo-tasks") demo_tasks = std::stoul(argv[++i]);
    else if (a == "--demo-only") demo_only = true;
    else if (a == "--memory-only") memory_only = true;
    else if (a == "--behind-only") behind_only = true;
    else if (a == "--start-only") start_only = true;
    else if (i + 1 < argc && a == "--library-copies") library_copies = std::stoul(argv[++i]);
    else if (a == "--frames-only") frames_only = true;
    else if (a == "--gaps-only")
      gaps_only = true;
    else if (a == "--events-only")
      events_only = true;
    else if (i + 1 < argc && a == "--gap-rounds")
      gap_rounds = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (i + 1 < argc && a == "--gap-trips")
      gap_trips = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (i + 1 < argc && a == "--event-rounds")
      event_rounds = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (i + 1 < argc && a == "--event-tasks")
      event_tasks = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (i + 1 < argc && a == "--task-gets") task_gets = std::max<std::size_t>(1, std::stoul(argv[++i]));
    else if (i + 1 < argc && a == "--behind-rounds") behind_rounds = std::max<std::size_t>(1, std::stoul(argv[++i]));
  }
  if (!std::filesystem::exists(provider)) {
    std::cerr << "kelm-provider not found at " << provider << " (build it first)\n";
    return 1;
  }
  char pattern[] = "/tmp/telvo-bench-frames-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  std::filesystem::path ram_folder;  // the completion events' task database on a RAM disk, if any
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "editors");
  Target echo{"line echo (C++)", {self.string(), "--echo"}, {}};
  Target kelm{"kelm-provider",
              {provider.string(), "--database", (dir / "data" / "tasks.db").string()},
              {{"HOME", (dir / "home").string()},
               {"TELVO_PROVIDER_DATA", (dir / "data").string()},
               {"TELVO_UNITY_EDITORS_ROOT", (dir / "editors").string()},
               {"TELVO_PROJECT_ROOT", (dir / "projects").string()}}};
  start_us(kelm, kHandshake, 1);  // creates the data directory: later starts find it existing
  // The Windows build under Wine sees this machine's folders on drive Z:.
  auto wine_path = [](const std::filesystem::path& p) { return "Z:" + p.string(); };
  Target windows{"kelm-provider.exe", {}, {}};
  if (!windows_provider.empty()) {
    std::filesystem::create_directories(dir / "wine");
    windows.argv = {"/usr/lib/wine/wine64", windows_provider.string(), "--database",
                    wine_path(dir / "windows-data" / "tasks.db")};
    windows.env = {{"HOME", (dir / "home").string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"WINEPREFIX", (dir / "wine").string()},
                   {"WINEDEBUG", "-all"},
                   {"TELVO_PROVIDER_DATA", wine_path(dir / "windows-data")},
                   {"TELVO_UNITY_EDITORS_ROOT", wine_path(dir / "editors")},
                   {"TELVO_PROJECT_ROOT", wine_path(dir / "projects")}};
    // A persistent Wine server keeps the starts to the program's own start; the first start makes
    // the Wine prefix.
    const std::string server = "WINEPREFIX=" + (dir / "wine").string() + " /usr/lib/wine/wineserver -p";
    if (std::system(server.c_str()) != 0) std::cerr << "wineserver -p failed\n";
    start_us(windows, kHandshake, 1);
  }
  auto remove_run_folder = [&] {
    if (!windows_provider.empty()) {
      const std::string stop = "WINEPREFIX=" + (dir / "wine").string() + " /usr/lib/wine/wineserver -k";
      if (std::system(stop.c_str()) != 0) std::cerr << "wineserver -k failed\n";
    }
    std::filesystem::remove_all(dir);
    if (!ram_folder.empty()) std::filesystem::remove_all(ram_folder);
  };
  auto demo_part = [&](double echo_requests) {
    for (const Target* target : {&kelm, &windows}) {
      if (target->argv.empty()) continue;
      const double with_demos = frames_with_demo_tasks(*target, kUnknownMethod, demo_tasks, frames);
      std::printf("%s with %zu running demo tasks: %.0f unknown req/s (%.2fx echo throughput)\n",
                  target->name.c_str(), demo_tasks, with_demos, with_demos / echo_requests);
    }
  };
  // The starts with a warehouse configured.
  auto warehouse_starts = [&] {
    // Start-up with a long history and a warehouse: 100,000 finished tasks (1,000 of them
    // reconciliations with a proof each) beside an empty store, both with a warehouse configured,
    // the two starts taking turns (aim: within 1.2x).
    const std::size_t kHistoryTasks = smoke_or<std::size_t>(100000, 1000);
    const std::size_t kReconciliations = smoke_or<std::size_t>(1000, 10);
    auto with_warehouse = [&](const std::string& name) {
      Target target = kelm;
      target.name = name;
      target.argv = {provider.string(), "--database", (dir / name / "tasks.db").string()};
      target.env["TELVO_PROVIDER_DATA"] = (dir / name).string();
      target.env["TELVO_WAREHOUSE_ROOT"] = (dir / name / "warehouse").string();
      std::filesystem::create_directories(dir / name / "warehouse");
      return target;
    };
    const Target fresh = with_warehouse("fresh");
    const Target history = with_warehouse("history");
    start_us(fresh, kHandshake, 1);
    start_us(history, kHandshake, 1);
    fill_finished_tasks(dir / "history" / "tasks.db", kHistoryTasks - kReconciliations);
    fill_reconciliations(dir / "history" / "tasks.db", kReconciliations);
    std::vector<double> fresh_us, history_us;
    for (std::size_t i = 0; i < starts; ++i) {
      fresh_us.push_back(start_us(fresh, kHandshake, 1));
      history_us.push_back(start_us(history, kHandshake, 1));
    }
    const double fresh_median = median_us(std::move(fresh_us));
    const double history_median = median_us(std::move(history_us));
    std::printf("kelm-provider start with a warehouse: empty store %.0f us, %zu stored tasks %.0f us (%.2fx)\n",
                fresh_median, kHistoryTasks, history_median, history_median / fresh_median);

    // Start-up on a present library: the same empty store beside a library whose copies are all
    // files in their item folders, the starts taking turns (aim: within 1.2x). The first start after
    // the library is written is the one after an update, which looks into every item folder once.
    const Target present = with_warehouse("present");
    start_us(present, kHandshake, 1);
    const std::size_t items =
        write_present_library(dir / "present" / "bdl" / "bdl.db", dir / "present" / "warehouse", library_copies);
    const double first_us = start_us(present, kHandshake, 1);
    std::vector<double> empty_us, library_us;
    for (std::size_t i = 0; i < starts; ++i) {
      empty_us.push_back(start_us(fresh, kHandshake, 1));
      library_us.push_back(start_us(present, kHandshake, 1));
    }
    const double empty_median = median_us(std::move(empty_us));
    const double library_median = median_us(std::move(library_us));
    const double ratio = library_median / empty_median;
    std::printf("kelm-provider start on a present library of %zu copies in %zu item folders: empty store %.0f us, "
                "library %.0f us (%.2fx; aim: within 1.2x: %s); the first start after an update, which looks "
                "into every item folder once: %.0f us\n",
                library_copies, items, empty_median, library_median, ratio, ratio <= 1.2 ? "met" : "MISSED",
                first_us);
  };
  // The completion events come from imports: a warehouse of its own, on the run's disk and, where
  // there is one, on a RAM disk, where the commit's flush before the event costs nothing and the
  // figure is the event's own way to the front end.
  auto importer_in = [&](const std::filesystem::path& folder) {
    Target importer = kelm;
    importer.argv = {provider.string(), "--database", (folder / "tasks.db").string()};
    importer.env["TELVO_PROVIDER_DATA"] = folder.string();
    importer.env["TELVO_WAREHOUSE_ROOT"] = (folder / "warehouse").string();
    std::filesystem::create_directories(folder / "warehouse");
    return importer;
  };
  const Target importer = importer_in(dir / "importer");
  if (std::filesystem::is_directory("/dev/shm")) {
    char ram_pattern[] = "/dev/shm/telvo-bench-frames-XXXXXX";
    if (::mkdtemp(ram_pattern) != nullptr) ram_folder = ram_pattern;
  }
  const Target ram_importer = ram_folder.empty() ? Target{} : importer_in(ram_folder / "importer");
  auto report_events = [&] {
    report_completion_events(echo, importer, event_rounds, event_tasks, "on the run's disk");
    if (!ram_folder.empty()) {
      report_completion_events(echo, ram_importer, event_rounds, event_tasks, "on a RAM disk (/dev/shm)");
    }
  };
  if (gaps_only || events_only) {
    if (gaps_only) {
      fill_finished_tasks(dir / "data" / "tasks.db", smoke_or<std::size_t>(10000, 100));
      report_task_get_gaps(echo, kelm, gap_rounds, gap_trips);
    }
    if (events_only) report_events();
    remove_run_folder();
    return 0;
  }
  if (behind_only) {
    fill_finished_tasks(dir / "data" / "tasks.db", smoke_or<std::size_t>(10000, 100));
    report_task_get_behind_large_frame(kelm, behind_rounds);
    remove_run_folder();
    return 0;
  }
  if (memory_only) {
    report_frame_memory(echo, kelm);
    report_fast_writer(echo, kelm, kWriterFrames);
    report_decoded_lines_memory(kelm, kDecodedLineZeros);
    remove_run_folder();
    return 0;
  }
  if (start_only) {
    warehouse_starts();
    remove_run_folder();
    return 0;
  }
  if (demo_only) {
    double echo_requests = 0;
    for (std::size_t r = 0; r < repeat; ++r) {
      echo_requests = std::max(echo_requests, frames_per_second(echo, kUnknownMethod, frames));
    }
    demo_part(echo_requests);
    remove_run_folder();
    return 0;
  }

  std::printf("%-18s %16s %16s %14s %14s %12s\n", "program", "unknown req/s", "handshakes/s", "RTT median us",
              "start us", "");
  struct Figures {
    double requests = 0, handshakes = 0;
  };
  Figures best[3];
  const Target* targets[3] = {&echo, &kelm, &windows};
  const int target_count = windows_provider.empty() ? 2 : 3;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int t = 0; t < target_count; ++t) {
      best[t].requests = std::max(best[t].requests, frames_per_second(*targets[t], kUnknownMethod, frames));
      best[t].handshakes = std::max(best[t].handshakes, frames_per_second(*targets[t], kHandshake, frames));
    }
  }
  double rtt[3], start[3];
  for (int t = 0; t < target_count; ++t) {
    rtt[t] = round_trip_us(*targets[t], kUnknownMethod, trips);
    start[t] = start_us(*targets[t], kHandshake, starts);
  }
  for (int t = 0; t < target_count; ++t) {
    std::printf("%-18s %16.0f %16.0f %14.1f %14.0f", targets[t]->name.c_str(), best[t].requests, best[t].handshakes,
                rtt[t], start[t]);
    if (t >= 1) {
      std::printf("   (%.2fx echo throughput, %.1fx echo RTT)", best[t].requests / best[0].requests, rtt[t] / rtt[0]);
    }
    std::printf("\n");
  }
  const double unknown_ratio = best[1].requests / best[0].requests;
  std::printf("unknown-method frames: kelm-provider %.0f/s, %.2fx the line echo's %.0f/s (aim: at least 0.5x): %s\n",
              best[1].requests, unknown_ratio, best[0].requests, verdict(unknown_ratio >= 0.5));

  const std::size_t kStoredTasks = smoke_or<std::size_t>(10000, 100);
  fill_finished_tasks(dir / "data" / "tasks.db", kStoredTasks);
  report_task_get_round_trips(echo, kelm, task_gets);
  report_task_get_gaps(echo, kelm, gap_rounds, gap_trips);
  report_events();
  if (frames_only) {
    remove_run_folder();
    return 0;
  }
  const double loaded_start = start_us(kelm, kHandshake, starts);
  std::printf("kelm-provider start with %zu finished tasks: %.0f us (%.2fx the empty store)\n", kStoredTasks,
              loaded_start, loaded_start / start[1]);

  warehouse_starts();

  demo_part(best[0].requests);
  report_frame_memory(echo, kelm);
  report_fast_writer(echo, kelm, kWriterFrames);
  report_decoded_lines_memory(kelm, kDecodedLineZeros);
  report_task_get_behind_large_frame(kelm, behind_rounds);
  remove_run_folder();
  return 0;
}
