// "task.list" over a long task history through the built kelm-provider, beside plain SQLite
// anchors of the same run: one that reads the same rows and writes the same answer line in one
// pass, the plain SELECT of every column in this process (each row written out as text, as the
// sqlite3 shell lists it), and the sqlite3 shell's own SELECT, its list read from a pipe; and
// "task.get" sent while listings run back to back, beside "task.get" on an idle provider.
//
//   bench_task_list [--tasks N,M,...] [--rounds N] [--later N] [--gets N] [--dir PATH] [--provider PATH]
//
// For each size (50,000, 100,000, 200,000 and 400,000 finished tasks) the tasks are written into
// the task database of a provider with a warehouse. Each round starts the provider, answers the
// handshake, then times the first "task.list" after the start and --later (3) more, with the
// provider's minor page faults per later call, runs each anchor twice, and moves the answer's
// bytes through a new pipe from a new process, first and later (what a first large answer costs
// the machine itself). Wall time is from writing the request to reading the answer line; CPU time
// is the provider's (user and system, all threads) over the same stretch, and the anchors' own.
// The provider's resident peak is read after the handshake (idle) and after the listings. At the
// smallest size, a provider read as the front end reads it (64 KiB at a time, from a pipe of the
// default size, between its own sends) is sent --gets (200) "task.get" requests 10-50 ms apart
// while idle, then again while --gets / 10 listings run back to back; each get is timed from its
// writing to its answer, each listing to its line's first and last byte; printed are the share of
// the slow gets' wait spent behind a listing's line, the three slowest gets against the listing
// under way when each was written, and the time the provider's threads and the client spent on a
// CPU and waiting for one (over the stretch and over the longest listing). Prints the medians over
// --rounds (3), each aim with its figure, anchor and verdict (a later call within 1.0x the sqlite3
// shell's SELECT at each size, 100,000 to 400,000 tasks within 1.05x the rows' growth, the peak
// within 1.3x the idle process and a 1 MiB answer buffer; the same growth of the later call's CPU
// time), the load average, and whether the
// provider's answer is byte for byte the answer anchor's (the exit status is 1 when it is not). A
// smoke run: 200 tasks, one round, one later call, 20 gets.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_process.hpp"
#include "bench_provider.hpp"
#include "bench_smoke.hpp"
#include "bench_task_rows.hpp"

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double own_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "task list bench: %s\n", what.c_str());
  std::exit(1);
}

void append_json_string(std::string& out, const unsigned char* text) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  for (const unsigned char* p = text; p != nullptr && *p != 0; ++p) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The provider's answer line to "task.list" with frame id `id`, made the plain way: one statement
// over the rows, the stored JSON texts copied as they are.
std::string anchor_line(const fs::path& db_path, const std::string& id) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("anchor cannot open");
  std::string out = R"({"frameVersion":"0.1","frameId":")" + id +
                    R"(","kind":"response","payload":{"contractVersion":"0.1","requestId":"r-)" + id +
                    R"(","ok":true,"value":{"contractVersion":"0.1","revision":)";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(event_id), 0) FROM task_events", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) out += std::to_string(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  out += R"(,"tasks":[)";
  sqlite3_prepare_v2(db,
                     "SELECT task_id, revision, correlation_id, state, cancel_requested, updated_at, error_json, "
                     "result_json FROM tasks ORDER BY created_at, task_id",
                     -1, &st, nullptr);
  bool first = true;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!first) out += ',';
    first = false;
    out += R"({"contractVersion":"0.1","taskId":)";
    append_json_string(out, sqlite3_column_text(st, 0));
    out += R"(,"revision":)" + std::to_string(sqlite3_column_int64(st, 1)) + R"(,"correlationId":)";
    append_json_string(out, sqlite3_column_text(st, 2));
    const std::string state = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    out += R"(,"state":")" + state + R"(","cancellationRequested":)";
    out += sqlite3_column_int64(st, 4) != 0 ? "true" : "false";
    out += R"(,"recoveryDisposition":"none","updatedAt":)";
    append_json_string(out, sqlite3_column_text(st, 5));
    if (sqlite3_column_type(st, 6) != SQLITE_NULL) {
      out += R"(,"error":)";
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 6));
    }
    const bool succeeded = state == "succeeded" || state == "succeeded_with_warnings";
    if (succeeded && sqlite3_column_type(st, 7) != SQLITE_NULL) {
      const std::string result = reinterpret_cast<const char*>(sqlite3_column_text(st, 7));
      if (result != "null") out += R"(,"result":)" + result;
    }
    out += '}';
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out + "]}}}";
}


// The plain SELECT of every column over the same rows in the listing's order, each row written
// out as text with "|" between columns (the sqlite3 shell's list form); gives the text's length.
std::size_t plain_select(const fs::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("anchor cannot open");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM tasks ORDER BY created_at, task_id", -1, &st, nullptr);
  std::string out;
  const int columns = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      if (c != 0) out += '|';
      const unsigned char* text = sqlite3_column_text(st, c);
      if (text != nullptr) out.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
    }
    out += '\n';
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out.size();
}

// The sqlite3 shell's SELECT of every column over the same rows, its list written to a pipe that
// this process reads to its end into `room` (kept storage, as the provider's answers are read): the
// wall time from its start to its end and its CPU time; none without a sqlite3 shell on the PATH.
std::optional<Cost> shell_select(const fs::path& db_path, std::string& room) {
  static const std::optional<std::string> shell = [] () -> std::optional<std::string> {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
      const fs::path candidate = fs::path(folder) / "sqlite3";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
  }();
  if (!shell) return std::nullopt;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  (void)::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // as the provider's answers are read
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = *shell, flag = "-readonly", db = db_path.string(),
              sql = "SELECT * FROM tasks ORDER BY created_at, task_id";
  char* argv[] = {program.data(), flag.data(), db.data(), sql.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) die("spawn sqlite3");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  room.clear();
  for (std::vector<char> buffer(1 << 20);;) {
    const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    room.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die("the sqlite3 shell failed");
  }
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  if (room.empty()) die("the sqlite3 shell listed nothing");
  return Cost{wall, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// Wall times of moving one text through a pipe: the first move, and the median of the later ones.
struct PipeMoves {
  double first_ms = 0;
  double later_ms = 0;
};

// The writing side of move_through_new_pipe, run as this program with --pipe-writer BYTES: for each
// byte read from standard input, the text written whole to standard output; one byte first once
// the text is backed.
int pipe_writer(std::size_t bytes) {
  const std::string text(bytes, 'x');
  if (::write(1, "r", 1) != 1) return 1;
  char byte = 0;
  while (::read(0, &byte, 1) == 1) {
    if (!write_whole(1, text)) return 1;
  }
  return 0;
}

// Moves `bytes` through a new pipe from a new process (its text backed before the first move)
// into `room` (backed), 1 + `later` times. The first move holds the machine's own cost of a first
// large answer: the kernel backs a pipe's pages as they are first used, which on some machines (a
// virtual machine that backs its memory lazily) costs far more than the copy itself.
PipeMoves move_through_new_pipe(std::size_t bytes, int later, std::string& room) {
  int data[2], go[2];
  if (::pipe2(data, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) die("pipe");
  (void)::fcntl(data[0], F_SETPIPE_SZ, 1 << 20);  // as the provider's answers are read
  // Spawned, not forked: a fork would share this process's pages with the child until written.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, go[0], 0);
  posix_spawn_file_actions_adddup2(&actions, data[1], 1);
  const std::string size = std::to_string(bytes);
  char self[] = "/proc/self/exe";
  char flag[] = "--pipe-writer";
  char* argv[] = {self, flag, const_cast<char*>(size.c_str()), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, self, &actions, nullptr, argv, environ) != 0) die("spawn the pipe writer");
  posix_spawn_file_actions_destroy(&actions);
  ::close(data[1]);
  ::close(go[0]);
  room.resize(bytes);
  if (::read(data[0], room.data(), 1) != 1) die("no pipe writer");
  std::vector<double> took;
  for (int i = 0; i <= later; ++i) {
    const auto t0 = Clock::now();
    if (::write(go[1], "g", 1) != 1) die("pipe go");
    for (std::size_t at = 0; at < bytes;) {
      const ssize_t n = ::read(data[0], room.data() + at, bytes - at);
      if (n <= 0) die("pipe read");
      at += static_cast<std::size_t>(n);
    }
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ::close(go[1]);
  ::close(data[0]);
  ::waitpid(child, nullptr, 0);
  room.clear();
  return {took.front(), median(std::vector<double>(took.begin() + 1, took.end()))};
}

std::string frame_id_of(const std::string& line) {
  const std::string key = R"("frameId":")";
  const std::size_t from = line.find(key) + key.size();
  return line.substr(from, line.find('"', from) - from);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Options {
  std::vector<std::size_t> sizes = smoke_run() ? std::vector<std::size_t>{200}
                                               : std::vector<std::size_t>{50'000, 100'000, 200'000, 400'000};
  int rounds = smoke_or(3, 1);
  int later = smoke_or(3, 1);
  int gets = smoke_or(200, 20);
  fs::path dir = fs::temp_directory_path() / ("telvo-bench-task-list-" + std::to_string(::getpid()));
  fs::path program = TELVO_PROVIDER_BIN;
};

struct SizeFigures {
  std::size_t tasks = 0;
  double answer_mib = 0;
  double first_wall = 0, first_cpu = 0, later_wall = 0, later_cpu = 0;
  double anchor_wall = 0, anchor_cpu = 0, select_wall = 0, select_cpu = 0;
  double shell_wall = 0, shell_cpu = 0;  // none: no sqlite3 shell on this machine
  bool shell = false;
  double first_faults = 0, later_faults = 0, peak_mib = 0, idle_mib = 0;
  double pipe_first = 0, pipe_later = 0;
  bool same_bytes = true;
};

struct GetFigures {
  double idle_p50 = 0, idle_p99 = 0, behind_p50 = 0, behind_p99 = 0;
  int listings = 0;
  // The listings among the gets: request to the line's end (median, longest), request to its
  // first byte, first byte to last (medians).
  double list_wall = 0, list_longest = 0, list_first_byte = 0, list_line = 0;
  // The longest listing: its provider threads' and the client's time on a CPU and waiting for one.
  SchedulerTimes longest_provider, longest_client;
  int longest_index = 0;  // from 0, in the order they ran
  // The slowest gets, each against the listing under way when it was written.
  std::vector<std::string> slowest;
  // Of the gets slower than the median, the share of their wait spent while a listing's line was
  // on its way ahead of them.
  double slow_behind_line = 0;
  // The provider's threads and the client over the gets behind listings: time on a CPU and time
  // waiting in the run queue for one.
  SchedulerTimes provider, client;
  double stretch_ms = 0;
};

const std::string kGetParams = R"({"taskId":"prod-bench-000003"})";

// The gets and listings of one stretch.
struct GetRun {
  std::vector<double> took;    // each get, from its writing to its answer
  std::vector<double> behind;  // of that, the time until the end of a listing line ahead of it
  std::vector<double> list_wall, list_first_byte, list_line;
  // Each listing's stretch: the provider's threads and the client on a CPU and waiting for one.
  std::vector<SchedulerTimes> list_provider, list_client;
  // When each get was written and answered; when each listing was written, its first byte came
  // and its line ended.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> get_times;
  std::vector<std::array<Clock::time_point, 3>> list_times;
};

// "task.get" sent every 10-50 ms (at random) whether or not the earlier ones were answered (so that
// a get that waits is not hidden by the ones it holds back), each timed from its writing to its
// answer: `gets` of them; with `listings`, a "task.list" is kept running at all times until that
// many have been answered, and gets are sent until then. The client reads what has come between
// its sends, as the front end's event loop does.
GetRun time_gets(Provider& provider, int gets, int listings, std::string& line) {
  GetRun run;
  std::map<std::string, Clock::time_point> pending;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gap(10, 50);
  int lists_sent = 0, lists_done = 0, sent = 0;
  Clock::time_point list_sent{}, list_ended{};
  SchedulerTimes list_start, client_start;
  auto send_list = [&] {
    list_start = scheduler_times(provider.pid());
    client_start = scheduler_times(::getpid());
    list_sent = Clock::now();
    provider.send(Provider::request_frame("L" + std::to_string(lists_sent++), "task.list", "query", "{}") + "\n");
  };
  if (listings > 0) send_list();
  Clock::time_point next_get = Clock::now();
  auto more_gets = [&] { return listings > 0 ? lists_done < listings : sent < gets; };
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  while (more_gets() || !pending.empty() || lists_done < lists_sent) {
    const Clock::time_point now = Clock::now();
    if (more_gets() && now >= next_get) {
      const std::string id = "G" + std::to_string(sent++);
      pending.emplace(id, now);
      provider.send(Provider::request_frame(id, "task.get", "query", kGetParams) + "\n");
      next_get = now + std::chrono::milliseconds(gap(random));
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_get - Clock::now()).count();
    if (!provider.poll_line_into(line, more_gets() ? static_cast<int>(std::max<long long>(0, wait)) : 100)) continue;
    const Clock::time_point at = Clock::now();
    const std::string id = frame_id_of(line);
    if (auto it = pending.find(id); it != pending.end()) {
      if (line.find(R"("ok":true)") == std::string::npos) die("odd task.get answer: " + line.substr(0, 300));
      run.took.push_back(ms(at - it->second));
      run.behind.push_back(list_ended > it->second ? ms(list_ended - it->second) : 0.0);
      run.get_times.emplace_back(it->second, at);
      pending.erase(it);
    } else if (id.starts_with("L")) {
      list_ended = at;
      run.list_wall.push_back(ms(at - list_sent));
      run.list_first_byte.push_back(ms(provider.line_began() - list_sent));
      run.list_line.push_back(ms(at - provider.line_began()));
      run.list_times.push_back({list_sent, provider.line_began(), at});
      const SchedulerTimes list_end = scheduler_times(provider.pid());
      const SchedulerTimes client_end = scheduler_times(::getpid());
      run.list_provider.push_back(
          {list_end.on_cpu_ms - list_start.on_cpu_ms, list_end.waiting_ms - list_start.waiting_ms});
      run.list_client.push_back(
          {client_end.on_cpu_ms - client_start.on_cpu_ms, client_end.waiting_ms - client_start.waiting_ms});
      if (++lists_done < listings) send_list();
    }
  }
  return run;
}

// The gets on a provider of their own, read as the front end reads: 64 KiB at a time from a pipe of
// the system's default size, into reading room the client keeps (so that what is timed is not the
// client's fresh memory).
void measure_gets(const Options& options, const fs::path& dir, const std::vector<std::string>& env,
                  std::size_t tasks, GetFigures& out) {
  Provider provider(options.program, dir, env);
  provider.read_in_chunks_of(std::size_t{64} << 10);
  provider.handshake();
  provider.keep_room(tasks * 512);
  std::string line;
  line.resize(tasks * 512);
  line.clear();
  const GetRun idle = time_gets(provider, options.gets, 0, line);
  out.listings = std::max(2, options.gets / 10);
  const SchedulerTimes provider0 = scheduler_times(provider.pid());
  const SchedulerTimes client0 = scheduler_times(::getpid());
  const auto t0 = Clock::now();
  const GetRun behind = time_gets(provider, options.gets, out.listings, line);
  out.stretch_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const SchedulerTimes provider1 = scheduler_times(provider.pid());
  const SchedulerTimes client1 = scheduler_times(::getpid());
  out.provider = {provider1.on_cpu_ms - provider0.on_cpu_ms, provider1.waiting_ms - provider0.waiting_ms};
  out.client = {client1.on_cpu_ms - client0.on_cpu_ms, client1.waiting_ms - client0.waiting_ms};
  out.idle_p50 = percentile(idle.took, 0.5);
  out.idle_p99 = percentile(idle.took, 0.99);
  out.behind_p50 = percentile(behind.took, 0.5);
  out.behind_p99 = percentile(behind.took, 0.99);
  out.list_wall = median(behind.list_wall);
  const auto longest = std::max_element(behind.list_wall.begin(), behind.list_wall.end());
  out.list_longest = *longest;
  out.longest_provider = behind.list_provider[static_cast<std::size_t>(longest - behind.list_wall.begin())];
  out.longest_client = behind.list_client[static_cast<std::size_t>(longest - behind.list_wall.begin())];
  out.longest_index = static_cast<int>(longest - behind.list_wall.begin());
  out.list_first_byte = median(behind.list_first_byte);
  out.list_line = median(behind.list_line);
  // The slowest gets against the listing that was under way when each was written.
  std::vector<std::size_t> order(behind.took.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return behind.took[a] > behind.took[b]; });
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (std::size_t k = 0; k < std::min<std::size_t>(3, order.size()); ++k) {
    const auto [sent, answered] = behind.get_times[order[k]];
    for (const auto& [list_sent, first_byte, line_end] : behind.list_times) {
      if (sent < list_sent || sent > line_end) continue;
      char text[240];
      std::snprintf(text, sizeof text,
                    "%.1f ms: written %.1f ms after the listing ahead, whose line began at %.1f ms and ended at "
                    "%.1f ms; answered at %.1f ms",
                    behind.took[order[k]], ms(sent - list_sent), ms(first_byte - list_sent), ms(line_end - list_sent),
                    ms(answered - list_sent));
      out.slowest.emplace_back(text);
      break;
    }
  }
  double slow = 0, slow_behind = 0;
  for (std::size_t i = 0; i < behind.took.size(); ++i) {
    if (behind.took[i] < out.behind_p50) continue;
    slow += behind.took[i];
    slow_behind += std::min(behind.behind[i], behind.took[i]);
  }
  out.slow_behind_line = slow > 0 ? slow_behind / slow : 0;
}

SizeFigures measure_size(const Options& options, std::size_t tasks, GetFigures* gets) {
  const fs::path dir = options.dir / std::to_string(tasks);
  fs::remove_all(dir);
  fs::create_directories(dir / "warehouse");
  const std::vector<std::string> env = {"TELVO_WAREHOUSE_ROOT=" + (dir / "warehouse").string()};
  {
    Provider provider(options.program, dir, env);  // creates the task database
    provider.handshake();
  }
  const fs::path db = dir / "data" / "tasks.db";
  fill_finished_tasks(db, tasks);

  std::vector<double> first_wall, first_cpu, later_wall, later_cpu, anchor_wall, anchor_cpu, select_wall, select_cpu;
  std::vector<double> shell_wall, shell_cpu;
  // The shell's list is read into room of its own, backed before the first read.
  std::string shell_room(tasks * 256, '\0');
  std::vector<double> faults, first_faults, peak, idle, pipe_first, pipe_later;
  SizeFigures out;
  out.tasks = tasks;
  std::size_t answer_bytes = 0;
  for (int r = 0; r < options.rounds; ++r) {
    Provider provider(options.program, dir, env);
    provider.handshake();
    idle.push_back(status_mib(provider.pid(), "VmHWM"));
    // The client keeps its reading room between answers and has it before the first one.
    std::string answer;
    answer.resize(tasks * 512);
    answer.clear();
    provider.keep_room(tasks * 512);
    auto timed = [&](std::vector<double>& wall, std::vector<double>& cpu, std::vector<double>* faulted) {
      const double cpu0 = process_cpu_ms(provider.pid());
      const double faults0 = process_minor_faults(provider.pid());
      const auto t0 = Clock::now();
      provider.request_into(answer, "task.list", "query", "{}");
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(process_cpu_ms(provider.pid()) - cpu0);
      if (faulted != nullptr) faulted->push_back(process_minor_faults(provider.pid()) - faults0);
      if (answer.find(R"("ok":true)") == std::string::npos) die("odd answer: " + answer.substr(0, 300));
    };
    timed(first_wall, first_cpu, &first_faults);
    for (int i = 0; i < options.later; ++i) timed(later_wall, later_cpu, &faults);
    peak.push_back(status_mib(provider.pid(), "VmHWM"));
    const std::string id = frame_id_of(answer);
    for (int i = 0; i < 2; ++i) {
      double cpu0 = own_cpu_ms();
      auto t0 = Clock::now();
      const std::string line = anchor_line(db, id);
      anchor_wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      anchor_cpu.push_back(own_cpu_ms() - cpu0);
      out.same_bytes = out.same_bytes && line == answer;
      answer_bytes = line.size();
      cpu0 = own_cpu_ms();
      t0 = Clock::now();
      if (plain_select(db) == 0) die("the plain SELECT read nothing");
      select_wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      select_cpu.push_back(own_cpu_ms() - cpu0);
      if (const std::optional<Cost> shell = shell_select(db, shell_room)) {
        shell_wall.push_back(shell->wall_ms);
        shell_cpu.push_back(shell->cpu_ms);
      }
    }
    const PipeMoves moves = move_through_new_pipe(answer.size(), options.later, answer);
    pipe_first.push_back(moves.first_ms);
    pipe_later.push_back(moves.later_ms);
  }
  // On a provider of its own, once the rounds' have gone (one provider holds a store at a time).
  if (gets != nullptr) measure_gets(options, dir, env, tasks, *gets);
  out.answer_mib = static_cast<double>(answer_bytes) / (1024.0 * 1024.0);
  out.first_wall = median(first_wall);
  out.first_cpu = median(first_cpu);
  out.later_wall = median(later_wall);
  out.later_cpu = median(later_cpu);
  out.anchor_wall = median(anchor_wall);
  out.anchor_cpu = median(anchor_cpu);
  out.select_wall = median(select_wall);
  out.select_cpu = median(select_cpu);
  out.shell = !shell_wall.empty();
  out.shell_wall = median(shell_wall);
  out.shell_cpu = median(shell_cpu);
  out.later_faults = median(faults);
  out.first_faults = median(first_faults);
  out.peak_mib = median(peak);
  out.idle_mib = median(idle);
  out.pipe_first = median(pipe_first);
  out.pipe_later = median(pipe_later);
  fs::remove_all(dir);
  return out;
}

void print_aim(const char* what, double figure, double anchor, double aim, const char* unit = "x") {
  const double ratio = anchor > 0 ? figure / anchor : 0;
  std::printf("  aim %-46s %7.1f / %7.1f = %5.2f%s (aim <= %.1f%s) %s\n", what, figure, anchor, ratio, unit, aim,
              unit, ratio <= aim ? "met" : "MISSED");
}

int run(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--pipe-writer") return pipe_writer(std::strtoul(argv[2], nullptr, 10));
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--tasks") {
      options.sizes.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) options.sizes.push_back(std::strtoul(item.c_str(), nullptr, 10));
    }
    if (flag == "--rounds") options.rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--later") options.later = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--gets") options.gets = std::max(20, std::atoi(argv[i + 1]));
    if (flag == "--dir") options.dir = argv[i + 1];
    if (flag == "--provider") options.program = argv[i + 1];
  }
  std::sort(options.sizes.begin(), options.sizes.end());
  if (options.sizes.empty()) die("no size");
  fs::remove_all(options.dir);
  GetFigures gets;
  std::vector<SizeFigures> sizes;
  for (std::size_t i = 0; i < options.sizes.size(); ++i) {
    sizes.push_back(measure_size(options, options.sizes[i], i == 0 ? &gets : nullptr));
  }
  fs::remove_all(options.dir);

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("task.list, medians of %d rounds, load %.2f %.2f %.2f\n", options.rounds, load[0], load[1], load[2]);
  bool same_bytes = true;
  for (const SizeFigures& f : sizes) {
    std::printf("at %zu stored tasks (answer %.1f MiB):\n", f.tasks, f.answer_mib);
    std::printf("  first call after a start: %8.1f ms wall, %8.1f ms CPU, %8.0f minor faults\n", f.first_wall,
                f.first_cpu, f.first_faults);
    std::printf("  later calls:              %8.1f ms wall, %8.1f ms CPU, %8.0f minor faults each\n", f.later_wall,
                f.later_cpu, f.later_faults);
    std::printf("  answer anchor:            %8.1f ms wall, %8.1f ms CPU\n", f.anchor_wall, f.anchor_cpu);
    std::printf("  plain SELECT, every column: %6.1f ms wall, %8.1f ms CPU (in this process, into memory)\n",
                f.select_wall, f.select_cpu);
    if (f.shell) {
      std::printf("  sqlite3 shell's SELECT:   %8.1f ms wall, %8.1f ms CPU (its list read from a pipe)\n", f.shell_wall,
                  f.shell_cpu);
    } else {
      std::printf("  sqlite3 shell's SELECT: no sqlite3 on the PATH, no aim against it\n");
    }
    const double pipe_extra = f.pipe_first - f.pipe_later;
    std::printf("  the answer's bytes through a new pipe: first %.1f ms, later %.1f ms; the first call less\n"
                "  that first use of pipe memory (%.1f ms) / later calls: %.2fx\n",
                f.pipe_first, f.pipe_later, pipe_extra, (f.first_wall - pipe_extra) / std::max(f.later_wall, 1e-3));
    print_aim("first / later call (wall)", f.first_wall, f.later_wall, 1.5);
    if (f.shell) print_aim("later call / sqlite3 shell's SELECT (wall)", f.later_wall, f.shell_wall, 1.0);
    std::printf("  later call / plain SELECT (wall): %.2fx (no aim)\n", f.later_wall / std::max(f.select_wall, 1e-3));
    print_aim("later call / answer anchor (CPU)", f.later_cpu, f.anchor_cpu, 2.0);
    std::printf("  provider resident: %.1f MiB idle (its peak after the handshake), %.1f MiB peak after the "
                "listings; answer byte for byte the anchor's: %s\n",
                f.idle_mib, f.peak_mib, f.same_bytes ? "yes" : "NO");
    print_aim("peak / (idle + a 1 MiB answer buffer)", f.peak_mib, f.idle_mib + 1.0, 1.3);
    same_bytes = same_bytes && f.same_bytes;
  }
  if (sizes.size() >= 2) {
    // From 100,000 tasks to four times as many where both were measured, else smallest to largest.
    const auto at = [&](std::size_t tasks) {
      return std::find_if(sizes.begin(), sizes.end(), [&](const SizeFigures& f) { return f.tasks == tasks; });
    };
    const bool quadruple = at(100'000) != sizes.end() && at(400'000) != sizes.end();
    const SizeFigures& small = quadruple ? *at(100'000) : sizes.front();
    const SizeFigures& large = quadruple ? *at(400'000) : sizes.back();
    const double scale = static_cast<double>(large.tasks) / static_cast<double>(small.tasks);
    std::printf("growth from %zu to %zu tasks (%.1fx the rows):\n", small.tasks, large.tasks, scale);
    print_aim("later call, larger / smaller (wall)", large.later_wall, small.later_wall, 1.05 * scale);
    print_aim("later call, larger / smaller (CPU)", large.later_cpu, small.later_cpu, 1.05 * scale);
    std::printf("  plain SELECT, larger / smaller (wall): %.2fx\n", large.select_wall / small.select_wall);
    if (small.shell && large.shell) {
      std::printf("  sqlite3 shell's SELECT, larger / smaller (wall): %.2fx\n", large.shell_wall / small.shell_wall);
    }
  }
  std::printf("task.get at %zu stored tasks, every 10-50 ms, read 64 KiB at a time, p50 / p99:\n", sizes.front().tasks);
  std::printf("  idle provider (%d gets):             %7.2f / %7.2f ms\n", options.gets, gets.idle_p50, gets.idle_p99);
  std::printf("  behind %2d back-to-back listings:    %7.2f / %7.2f ms\n", gets.listings, gets.behind_p50,
              gets.behind_p99);
  std::printf("  the listings meanwhile: %.1f ms each (longest %.1f), first byte after %.1f ms, line read in %.1f ms\n",
              gets.list_wall, gets.list_longest, gets.list_first_byte, gets.list_line);
  std::printf("  the longest listing (#%d): provider threads %.0f ms on a CPU, %.0f ms waiting for one; client %.0f / %.0f ms\n",
              gets.longest_index + 1, gets.longest_provider.on_cpu_ms, gets.longest_provider.waiting_ms, gets.longest_client.on_cpu_ms,
              gets.longest_client.waiting_ms);
  for (const std::string& get : gets.slowest) std::printf("  a slow get, %s\n", get.c_str());
  std::printf("  gets at or above the median: %.0f%% of their wait spent behind a listing's line\n",
              100.0 * gets.slow_behind_line);
  std::printf("  over those %.0f ms: provider threads %.0f ms on a CPU, %.0f ms waiting for one; client %.0f / %.0f ms\n",
              gets.stretch_ms, gets.provider.on_cpu_ms, gets.provider.waiting_ms, gets.client.on_cpu_ms,
              gets.client.waiting_ms);
  print_aim("task.get p99 behind listings / longest listing", gets.behind_p99, gets.list_longest, 1.0);
  return same_bytes ? 0 : 1;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
