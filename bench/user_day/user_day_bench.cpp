// A user's day through frames to the built kelm-provider, beside its physical floor in the same
// run: what a plain program must do for the same data. The steps, each timed from the first
// request's send to the last answer (or event) that ends it:
//   start     the provider started on a library (bench/library_db's large warehouse scaled to
//             --copies N, 10,000) until its handshake is answered; floor: a plain program
//             (bench_user_day_floor_start, SQLite alone) that opens the library and task
//             databases and reads their schemas, until it has ended
//   ingest    --pages N (20) BOOTH library pages of 300 products each, one "catalog.ingestLibraryPage"
//             per page; floor: gumbo's parse of each page and the upserts of its products, their
//             library memberships and downloadables into the same library schema, one durable
//             transaction per page (each page is answered as stored)
//   pages     two "library.list" pages of 50 (title order, offsets 0 and 50); floor: for each page,
//             bench/library_reconcile's anchor: the library's products, mappings and copies joined
//             in SQL (the copies' files are not there), then the page's rows
//   import    "warehouse.import" of a folder of --files N (200) files of 4-256 KB, to its task's
//             "task.completed" event; floor: the same files copied into a fresh folder and
//             `syncfs` on it
//   task.list one "task.list"; floor: the SELECT of the task rows in the listing's order
// Each round starts both arms on fresh copies of the same library, flushed outside the measure;
// the arms take turns (who goes first alternating by round). Reports each step's median ratio
// (day / floor) with its spread beside both arms' wall and CPU times (the provider's process, the
// floor's thread), and the whole day's: the median of the per-round ratios of the summed steps.
// Aim: the day within 1.2x its floor.
//
//   bench_user_day [--copies N] [--pages N] [--files N] [--rounds N] [--provider PATH]
// A smoke run: 200 copies, two pages of 20 products, 20 files, one round.
#include <fcntl.h>
#include <gumbo.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/library_page_writes.hpp"
#include "bench_frame_values.hpp"
#include "bench_stats.hpp"
#include "bench_files.hpp"
#include "bench_process.hpp"
#include "bench_provider.hpp"
#include "bench_smoke.hpp"
#include "booth_pages/library_page_html.hpp"
#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "formats/html_document.hpp"
#include "library_db/library_generator.hpp"

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFullCopies = 101'000;
constexpr const char* kSeenAt = "2026-01-01T00:00:00.000Z";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "user day bench: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

std::string quoted_json(const std::string& text) {
  std::string out;
  json::write_json_string(text, out);
  return out;
}

const json::Value* member(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* at = &v;
  for (const char* key : path) {
    at = at->is_object() ? at->get(key) : nullptr;
    if (at == nullptr) return nullptr;
  }
  return at;
}
std::string text_at(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* at = member(v, path);
  return at != nullptr && at->is_string() ? at->as_string() : std::string();
}
std::size_t array_size_at(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* at = member(v, path);
  return at != nullptr && at->is_array() ? at->as_array().size() : 0;
}

std::size_t files_under(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

void flush_file_system(const fs::path& on) {
  const int fd = ::open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) die("cannot flush " + on.string());
  ::close(fd);
}

// ---- The data ------------------------------------------------------------------------------------

struct Data {
  fs::path library;  // the migrated, loaded library database every day starts from
  fs::path task_db;  // a task database of one day, for the floor's task list
  std::vector<std::string> pages;
  std::vector<std::vector<bdl_store::PageItemWrite>> page_rows;  // what the floor writes
  fs::path import_folder;
  std::size_t copies = 0;
  std::size_t products = 0;
  std::size_t import_files = 0;
  std::uintmax_t import_bytes = 0;
};

// The rows of a library page as the ingest makes them, for the floor to write.
std::vector<bdl_store::PageItemWrite> page_writes(const std::string& html) {
  using namespace acquisition;
  const formats::HtmlDocument document(html);
  if (looks_like_item_page(document)) die("the generated page reads as an item page");
  const auto page = parse_library_page(document);
  if (!page) die("the generated page is no library page");
  const std::string hash = sha256_hex(html);
  std::vector<bdl_store::PageItemWrite> writes;
  for (const auto& item : page->items) {
    writes.push_back(
        {build_catalog_observation_from_item(item, hash, kSeenAt, "user-day", "bought"), downloadable_captures(item)});
  }
  return writes;
}

Data make_data(const fs::path& root, std::size_t copies, int pages, int products_per_page, int files) {
  Data data;
  data.library = root / "template" / "bdl.db";
  fs::create_directories(data.library.parent_path());
  {
    auto opened = bdl_store::open_bdl_store(data.library);
    if (!opened) die("library: " + opened.error().to_string());
  }
  const WarehouseShape shape = scaled_shape({}, static_cast<double>(copies) / static_cast<double>(kFullCopies));
  data.copies = load_warehouse_workload(data.library.string(), shape, 42, (root / "files").string(), false).copies;
  data.products = shape.products;
  for (int i = 0; i < pages; ++i) {
    data.pages.push_back(library_page_html(1234 + i, 1000000 + i * 37 * 1000, products_per_page));
    data.page_rows.push_back(page_writes(data.pages.back()));
  }
  // The files a user brings: sizes log-uniform over 4-256 KB, bytes that do not compress.
  data.import_folder = root / "my-files" / "Outfit";
  std::mt19937_64 rng(7);
  for (int i = 0; i < files; ++i) {
    const fs::path file =
        data.import_folder / ("Textures" + std::to_string(i % 8)) / ("part" + std::to_string(i) + ".zip");
    fs::create_directories(file.parent_path());
    const auto size = static_cast<std::size_t>(4096.0 * std::pow(64.0, std::uniform_real_distribution<>(0, 1)(rng)));
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b + 8 <= size; b += 8) {
      const std::uint64_t word = rng();
      std::memcpy(bytes.data() + b, &word, 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
    data.import_bytes += size;
    ++data.import_files;
  }
  return data;
}

// ---- The day through frames ----------------------------------------------------------------------

constexpr std::array<const char*, 5> kSteps = {"start", "ingest", "pages", "import", "task.list"};
using Times = std::array<double, kSteps.size()>;

// Each step's wall time and the CPU time of the arm's process (the provider's, all its threads;
// the floor's thread), in ms.
struct Day {
  Times wall{}, cpu{};
};

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The folder a day runs in: its data folder holding a fresh copy of the library.
fs::path fresh_day(const fs::path& folder, const Data& data) {
  fs::remove_all(folder);
  fs::create_directories(folder / "data" / "bdl");
  fs::copy_file(data.library, folder / "data" / "bdl" / "bdl.db");
  fs::create_directories(folder / "warehouse");
  return folder;
}

std::string page_params(const std::string& html, int i) {
  return R"({"schemaVersion":"0.2","html":)" + quoted_json(html) +
         R"(,"sourceUrl":"https://accounts.booth.pm/library?page=)" + std::to_string(i + 1) + R"(","fetchedAt":")" +
         kSeenAt + R"(","libraryType":"bought"})";
}

// Sends `method` and reads frames until its task's "task.completed" arrives; the task's id.
std::string run_to_completion(Provider& provider, const std::string& id, const std::string& method,
                              const std::string& params) {
  provider.send(Provider::request_frame(id, method, "command", params) + "\n");
  std::string task_id;
  std::vector<std::string> completed;
  std::string line;
  for (;;) {
    provider.read_line_into(line);
    if (line.find("\"frameId\":\"" + id + "\"") != std::string::npos) {
      task_id = text_at(value_of(method, line), {"taskId"});
      if (task_id.empty()) die(method + " gave no task: " + line.substr(0, 300));
    } else if (line.find("\"task.completed\"") != std::string::npos) {
      completed.push_back(text_at(parsed(line), {"payload", "taskId"}));
    }
    if (!task_id.empty() && std::find(completed.begin(), completed.end(), task_id) != completed.end()) return task_id;
  }
}

Day provider_day(const fs::path& program, const fs::path& folder, const Data& data, fs::path* task_db = nullptr) {
  Day t;
  flush_file_system(folder);
  auto start = Clock::now();
  Provider provider(program, folder, {"TELVO_WAREHOUSE_ROOT=" + (folder / "warehouse").string()});
  double cpu = 0;
  const auto mark = [&](std::size_t step) {
    t.wall[step] = ms_since(start);
    const double now = process_cpu_ms(provider.pid());
    t.cpu[step] = now - cpu;
    cpu = now;
  };
  provider.handshake();
  mark(0);

  start = Clock::now();
  for (std::size_t i = 0; i < data.pages.size(); ++i) {
    const json::Value ingested = value_of(
        "catalog.ingestLibraryPage",
        provider.request("catalog.ingestLibraryPage", "command", page_params(data.pages[i], static_cast<int>(i))));
    const json::Value* count = ingested.get("upsertedCount");
    if (count == nullptr || count->as_unsigned() != data.page_rows[i].size())
      die("the ingest stored another number of products: " + json::to_compact_string(ingested).substr(0, 300));
  }
  mark(1);

  start = Clock::now();
  for (const int offset : {0, 50}) {
    const json::Value listed =
        value_of("library.list", provider.request("library.list", "query",
                                                  R"({"schemaVersion":"0.3","sort":"title_asc","limit":50,"offset":)" +
                                                      std::to_string(offset) + "}"));
    if (offset == 0 && array_size_at(listed, {"items"}) == 0) die("the first library page is empty");
  }
  mark(2);

  start = Clock::now();
  const std::string import_task =
      run_to_completion(provider, "import", "warehouse.import",
                        R"({"sourceFolders":[)" + quoted_json(data.import_folder.string()) + "]}");
  mark(3);
  if (files_under(folder / "warehouse") < data.import_files) {
    const std::string got = provider.request("task.get", "query", R"({"taskId":)" + quoted_json(import_task) + "}");
    die("the import stored fewer files than it was given: " + got.substr(0, 1500));
  }

  start = Clock::now();
  const json::Value listed = value_of("task.list", provider.request("task.list", "query", "{}"));
  if (array_size_at(listed, {"tasks"}) == 0) die("task.list listed no task");
  mark(4);
  if (task_db != nullptr) *task_db = folder / "data" / "tasks.db";
  return t;
}

// ---- The floor: a plain program over the same data -----------------------------------------------

sqlite3* open_db(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    die("cannot open " + path.string());
  return db;
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) die(std::string(sql) + ": " + (error ? error : ""));
}

// What the floor read, kept so that no read is left out.
volatile std::size_t benchmark_sink = 0;

// Steps `st` through its rows, touching every column; the number of rows.
std::size_t read_rows(sqlite3_stmt* st) {
  std::size_t rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) benchmark_sink = benchmark_sink + sqlite3_column_bytes(st, c);
    ++rows;
  }
  sqlite3_reset(st);
  return rows;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) die(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Bound in place: `value` must outlive the statement's step.
  Statement& text(int i, std::string_view value) {
    sqlite3_bind_text(st_, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& text(int i, const std::string& value) { return text(i, std::string_view(value)); }
  Statement& text(int i, const std::optional<std::string>& value) {
    if (value) return text(i, *value);
    sqlite3_bind_null(st_, i);
    return *this;
  }
  Statement& integer(int i, std::int64_t value) {
    sqlite3_bind_int64(st_, i, value);
    return *this;
  }
  void run() {
    if (sqlite3_step(st_) != SQLITE_DONE)
      die(std::string("a floor write failed: ") + sqlite3_errmsg(sqlite3_db_handle(st_)));
    sqlite3_reset(st_);
  }
  sqlite3_stmt* get() { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// A page's rows written the plain way into the library's own tables.
void write_page(sqlite3* db, const std::vector<bdl_store::PageItemWrite>& rows) {
  Statement product(db,
                    "INSERT INTO products (product_id, native_product_id, source_url, status, title, shop_name, "
                    "shop_url, image_urls, video_urls, subproducts, content_hash, observed_at, run_id, "
                    "processor_version, missing_fields, library_type) VALUES (?1, ?2, ?3, ?12, ?4, ?5, ?6, "
                    "'[]', '[]', '[]', ?7, ?8, ?9, ?10, '[]', ?11) ON CONFLICT(product_id) DO UPDATE SET "
                    "title = excluded.title, shop_name = excluded.shop_name, observed_at = excluded.observed_at");
  Statement membership(db,
                       "INSERT INTO product_library_memberships (product_id, library_type, first_seen_at, "
                       "last_seen_at) VALUES (?1, ?2, ?3, ?3) ON CONFLICT(product_id, library_type) DO UPDATE SET "
                       "last_seen_at = excluded.last_seen_at");
  Statement downloadable(db,
                         "INSERT INTO product_downloadables (downloadable_id, product_id, anchor_text, first_seen_at, "
                         "last_seen_at, last_seen_run_id, library_type) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6) "
                         "ON CONFLICT(downloadable_id) DO UPDATE SET anchor_text = excluded.anchor_text, "
                         "last_seen_at = excluded.last_seen_at");
  const std::string run = "user-day", type = "bought";
  exec(db, "BEGIN IMMEDIATE");
  for (const auto& row : rows) {
    const auto& o = row.observation;
    product.text(1, o.product_id).text(2, o.native_product_id).text(3, o.source_url).text(4, o.title);
    product.text(5, o.shop_name).text(6, o.shop_url).text(7, o.content_hash).text(8, o.observed_at);
    product.text(9, run).text(10, o.processor_version).text(11, type);
    product.text(12, bdl_store::product_status_text(o.status)).run();
    membership.text(1, o.product_id).text(2, type).text(3, o.observed_at).run();
    for (const auto& d : row.downloadables) {
      downloadable.integer(1, d.downloadable_id).text(2, o.product_id).text(3, d.anchor_text);
      downloadable.text(4, o.observed_at).text(5, run).text(6, type).run();
    }
  }
  exec(db, "COMMIT");
}

// Copies the files under `from` into `to`, as a plain copy does.
void copy_files(const fs::path& from, const fs::path& to) {
  std::vector<char> buffer(1 << 20);
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    const int in = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("cannot copy " + entry.path().string());
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (!write_whole(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) die("copy write");
    }
    ::close(in);
    ::close(out);
  }
}

// Opens the library and task databases under `data` as the provider does and reads their schemas.
std::pair<sqlite3*, sqlite3*> open_databases(const fs::path& data) {
  sqlite3* library = open_db(data / "bdl" / "bdl.db");
  sqlite3* tasks = open_db(data / "tasks.db");
  exec(library, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
  exec(tasks, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
  for (sqlite3* db : {library, tasks}) {
    Statement schema(db, "SELECT name, sql FROM sqlite_master");
    (void)read_rows(schema.get());
  }
  return {library, tasks};
}

// The CPU time of the ended children of this process, in milliseconds.
double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& v) {
    return static_cast<double>(v.tv_sec) * 1e3 + static_cast<double>(v.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The floor's own start program (bench_user_day_floor_start, built beside this one) on `data`,
// until it has ended.
void open_databases_in_a_process(const fs::path& data) {
  fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "bench_user_day_floor_start";
  if (!fs::exists(program)) program = TELVO_DAY_FLOOR_START_BIN;
  std::vector<std::string> args{program.string(), data.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    die("cannot start " + program.string());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("the floor's start failed");
}

// The bare work of a library page, as bench/library_reconcile's anchor does it: the library's
// products with their memberships, the artifact mappings and every copy joined with its artifact,
// item and binding (their files are not there, so no copy's file is looked at), then the page's
// rows in SQL.
void floor_page(sqlite3* library, int offset) {
  for (const char* sql :
       {"SELECT p.product_id, p.title, p.shop_name, p.variant_name, p.price_amount, p.price_currency, "
        "p.availability, p.source_category, p.source_published_at, m.library_type, m.first_seen_at "
        "FROM products p LEFT JOIN product_library_memberships m ON m.product_id = p.product_id",
        "SELECT artifact_sha256, product_id FROM artifact_mappings",
        "SELECT c.copy_id, c.warehouse_item_id, c.artifact_sha256, c.relative_path, c.stored_path, c.role, "
        "c.created_at, a.size_bytes, a.inspection_state, i.kind, i.display_name, i.folder_name, f.downloadable_id, "
        "d.product_id FROM artifact_copies c LEFT JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
        "JOIN warehouse_items i ON i.warehouse_item_id = c.warehouse_item_id "
        "LEFT JOIN managed_library_files f ON f.copy_id = c.copy_id "
        "LEFT JOIN product_downloadables d ON d.downloadable_id = f.downloadable_id"}) {
    Statement all(library, sql);
    (void)read_rows(all.get());
  }
  Statement page(library,
                 "SELECT p.product_id, p.title, p.shop_name, p.variant_name, p.price_amount, p.price_currency, "
                 "p.availability, p.source_category, p.source_published_at, "
                 "(SELECT group_concat(library_type) FROM product_library_memberships m "
                 "WHERE m.product_id = p.product_id) FROM products p WHERE p.status = 'complete' "
                 "ORDER BY lower(p.title), p.product_id DESC LIMIT 50 OFFSET ?1");
  page.integer(1, offset);
  if (read_rows(page.get()) == 0 && offset == 0) die("the floor's first page is empty");
}

Day floor_day(const fs::path& folder, const Data& data, const fs::path& task_db_source) {
  Day t;
  // With its write-ahead log: a provider that was killed before its last checkpoint left its rows there.
  fs::copy_file(task_db_source, folder / "data" / "tasks.db");
  const fs::path wal = task_db_source.string() + "-wal";
  if (fs::exists(wal)) fs::copy_file(wal, folder / "data" / "tasks.db-wal");
  flush_file_system(folder);
  auto start = Clock::now();
  double cpu = thread_cpu_ms();
  const auto mark = [&](std::size_t step) {
    t.wall[step] = ms_since(start);
    const double now = thread_cpu_ms();
    t.cpu[step] = now - cpu;
    cpu = now;
  };
  // A plain program's start: a process of its own that opens the databases, waited for.
  const double children_before = children_cpu_ms();
  open_databases_in_a_process(folder / "data");
  mark(0);
  t.cpu[0] += children_cpu_ms() - children_before;

  auto [library, tasks] = open_databases(folder / "data");
  cpu = thread_cpu_ms();

  start = Clock::now();
  for (std::size_t i = 0; i < data.pages.size(); ++i) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, data.pages[i].data(), data.pages[i].size());
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    write_page(library, data.page_rows[i]);
  }
  mark(1);

  start = Clock::now();
  for (const int offset : {0, 50}) floor_page(library, offset);
  mark(2);

  start = Clock::now();
  copy_files(data.import_folder, folder / "warehouse" / "Outfit");
  flush_file_system(folder / "warehouse");
  mark(3);

  start = Clock::now();
  {
    Statement list(tasks,
                   "SELECT task_id, revision, correlation_id, state, cancel_requested, updated_at, error_json, "
                   "result_json FROM tasks ORDER BY created_at, task_id");
    if (read_rows(list.get()) == 0) die("the floor listed no task");
  }
  mark(4);
  sqlite3_close(library);
  sqlite3_close(tasks);
  return t;
}

// ---- Figures -------------------------------------------------------------------------------------

double sum(const Times& t) {
  double s = 0;
  for (const double v : t) s += v;
  return s;
}

int run(int argc, char** argv) {
  std::size_t copies = smoke_or<std::size_t>(10'000, 200);
  int pages = smoke_or(20, 2);
  int files = smoke_or(200, 20);
  int rounds = smoke_or(7, 1);
  fs::path program = TELVO_PROVIDER_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--copies")
      copies = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--pages")
      pages = std::atoi(argv[i + 1]);
    else if (flag == "--files")
      files = std::atoi(argv[i + 1]);
    else if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--provider")
      program = argv[i + 1];
    else
      die("unknown argument " + flag);
  }
  if (copies < 1 || pages < 1 || files < 1 || rounds < 1) die("every count takes a positive number");

  Scratch scratch("user-day");
  const fs::path root = scratch.root();
  std::printf("generating a library of about %zu copies, %d library pages and %d files...\n", copies, pages, files);
  std::fflush(stdout);
  const Data data = make_data(root, copies, pages, smoke_or(300, 20), files);

  // A first day, not measured: the program's files in the page cache for both arms, and the task
  // database whose rows the floor lists.
  fs::path task_db;
  (void)provider_day(program, fresh_day(root / "warm-up", data), data, &task_db);

  std::vector<std::array<double, kSteps.size() + 1>> ratios;  // per round: each step's, then the day's
  std::vector<Day> days, floors;
  for (int r = 1; r <= rounds; ++r) {
    Day ours, floor;
    const auto provider_arm = [&] { ours = provider_day(program, fresh_day(root / "day", data), data); };
    const auto floor_arm = [&] { floor = floor_day(fresh_day(root / "floor", data), data, task_db); };
    if (r % 2 == 1) {
      provider_arm();
      floor_arm();
    } else {
      floor_arm();
      provider_arm();
    }
    std::array<double, kSteps.size() + 1> round{};
    std::printf("round %d (%s first), day/floor:", r, r % 2 == 1 ? "day" : "floor");
    for (std::size_t s = 0; s < kSteps.size(); ++s) {
      round[s] = ours.wall[s] / std::max(floor.wall[s], 1e-3);
      std::printf(" %s %.1f/%.1f ms %.2fx (CPU %.0f/%.0f);", kSteps[s], ours.wall[s], floor.wall[s], round[s],
                  ours.cpu[s], floor.cpu[s]);
    }
    round[kSteps.size()] = sum(ours.wall) / sum(floor.wall);
    std::printf(" day %.1f/%.1f ms %.2fx\n", sum(ours.wall), sum(floor.wall), round[kSteps.size()]);
    std::fflush(stdout);
    ratios.push_back(round);
    days.push_back(ours);
    floors.push_back(floor);
  }

  // The median over the rounds of `of` applied to each round's day and floor.
  const auto median_of = [](const std::vector<Day>& arm, const std::function<double(const Day&)>& of) {
    std::vector<double> values;
    for (const Day& d : arm) values.push_back(of(d));
    return spread_of(values).median;
  };
  std::printf(
      "a user's day over %zu copies (%zu products), %d library pages, an import of %d files (%.1f MiB), "
      "%d rounds; per step, the median of the rounds' ratios day / floor (low-high), the medians of both "
      "arms' wall and CPU times:\n",
      data.copies, data.products, pages, files, static_cast<double>(data.import_bytes) / (1 << 20), rounds);
  for (std::size_t s = 0; s <= kSteps.size(); ++s) {
    std::vector<double> of_step;
    for (const auto& round : ratios) of_step.push_back(round[s]);
    const Spread ratio = spread_of(of_step);
    const auto wall = [s](const Day& d) { return s < kSteps.size() ? d.wall[s] : sum(d.wall); };
    const auto cpu = [s](const Day& d) { return s < kSteps.size() ? d.cpu[s] : sum(d.cpu); };
    std::printf("  %-10s %.2fx (%.2f-%.2f): %.1f ms beside %.1f ms, CPU %.0f ms beside %.0f ms",
                s < kSteps.size() ? kSteps[s] : "day", ratio.median, ratio.low, ratio.high, median_of(days, wall),
                median_of(floors, wall), median_of(days, cpu), median_of(floors, cpu));
    if (s < kSteps.size()) {
      std::printf("%s\n", ratio.median > 1.2 ? "; over 1.2x" : "");
    } else {
      std::printf("; aim: within 1.2x: %s\n", ratio.median <= 1.2 ? "met" : "NOT met");
    }
  }
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return telvo::bench::run(argc, argv);
}
