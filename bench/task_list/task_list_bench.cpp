// "task.list" over a long task history through the built kelm-provider, beside a plain SQLite
// program that reads the same rows and writes the same answer line in one pass (the anchor), in
// the same run.
//
//   bench_task_list [--tasks N] [--rounds N] [--later N] [--dir PATH] [--provider PATH]
//
// N finished tasks (100,000) are written into the task database of a provider with a warehouse.
// Each round starts the provider, answers the handshake, then times the first "task.list" after
// the start and --later (3) more, and runs the anchor twice. Wall time is from writing the request
// to reading the answer line; CPU time is the provider's (user and system, all threads) over the
// same stretch, and the anchor's own. Prints the medians over --rounds (3), the ratios (aims:
// first call at most 1.5x a later one and at most 2x the anchor), the provider's peak resident
// memory, the load average, and whether the provider's answer is byte for byte the anchor's.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.hpp"
#include "bench_provider.hpp"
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

std::string frame_id_of(const std::string& line) {
  const std::string key = R"("frameId":")";
  const std::size_t from = line.find(key) + key.size();
  return line.substr(from, line.find('"', from) - from);
}

int run(int argc, char** argv) {
  std::size_t tasks = 100'000;
  int rounds = 3, later = 3;
  fs::path dir = fs::temp_directory_path() / ("telvo-bench-task-list-" + std::to_string(::getpid()));
  fs::path program = TELVO_PROVIDER_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--tasks") tasks = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--later") later = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--provider") program = argv[i + 1];
  }
  fs::remove_all(dir);
  fs::create_directories(dir / "warehouse");
  const std::vector<std::string> env = {"TELVO_WAREHOUSE_ROOT=" + (dir / "warehouse").string()};
  {
    Provider provider(program, dir, env);  // creates the task database
    provider.handshake();
  }
  const fs::path db = dir / "data" / "tasks.db";
  fill_finished_tasks(db, tasks);

  std::vector<double> first_wall, first_cpu, later_wall, later_cpu, anchor_wall, anchor_cpu, peak;
  bool same_bytes = true;
  std::size_t answer_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    Provider provider(program, dir, env);
    provider.handshake();
    std::string answer;
    auto timed = [&](std::vector<double>& wall, std::vector<double>& cpu) {
      const double cpu0 = process_cpu_ms(provider.pid());
      const auto t0 = Clock::now();
      answer = provider.request("task.list", "query", "{}");
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(process_cpu_ms(provider.pid()) - cpu0);
      if (answer.find(R"("ok":true)") == std::string::npos) die("odd answer: " + answer.substr(0, 300));
    };
    timed(first_wall, first_cpu);
    for (int i = 0; i < later; ++i) timed(later_wall, later_cpu);
    peak.push_back(status_mib(provider.pid(), "VmHWM"));
    const std::string id = frame_id_of(answer);
    for (int i = 0; i < 2; ++i) {
      const double cpu0 = own_cpu_ms();
      const auto t0 = Clock::now();
      const std::string line = anchor_line(db, id);
      anchor_wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      anchor_cpu.push_back(own_cpu_ms() - cpu0);
      same_bytes = same_bytes && line == answer;
      answer_bytes = line.size();
    }
  }
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  const double fc = median(first_cpu), lc = median(later_cpu), ac = median(anchor_cpu);
  std::printf("task.list at %zu stored tasks (answer %.1f MiB), medians of %d rounds, load %.2f %.2f %.2f\n", tasks,
              static_cast<double>(answer_bytes) / (1024.0 * 1024.0), rounds, load[0], load[1], load[2]);
  std::printf("  first call after a start: %8.1f ms wall, %8.1f ms CPU\n", median(first_wall), fc);
  std::printf("  later calls:              %8.1f ms wall, %8.1f ms CPU\n", median(later_wall), lc);
  std::printf("  plain SQLite anchor:      %8.1f ms wall, %8.1f ms CPU\n", median(anchor_wall), ac);
  std::printf("  first / later CPU %.2fx (aim <= 1.5x), first / anchor CPU %.2fx (aim <= 2x), later / anchor %.2fx\n",
              fc / lc, fc / ac, lc / ac);
  std::printf("  provider peak resident %.1f MiB; answer byte for byte the anchor's: %s\n", median(peak),
              same_bytes ? "yes" : "NO");
  fs::remove_all(dir);
  return same_bytes ? 0 : 1;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
