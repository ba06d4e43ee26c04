// A user's whole journey through frames to the built kelm-provider, with the fake Unity editor
// installed where an editor is expected, once per library size:
//   start      the process started on a library of N copies (bench/library_db's large warehouse,
//              scaled; 101,000 copies is its full size) until its handshake is answered
//   library    the first "library.list" page of 50 after the start, then the same page again
//   import     "warehouse.import" of a folder holding two packages (an avatar and an outfit),
//              until its task has ended
//   kelm line  the Kelm sources listed, a line created and prepared, its assembly planned and
//              assembled, the editor opened on it and closed
//   documents  1,000 recipes saved; then "task.get" asked one at a time (as a front end follows
//              its tasks) while a 4,096-square share picture is read, behind a "recipe.save" and
//              behind a "kelm.production.get" sent right after the read: their p99 beside the p99
//              of task.get on the idle provider in the same run (aim: at most 50 ms)
// For each step: wall time, the provider's CPU time (its own threads) and the CPU time of its
// children that ended in the step (the fake editor's runs), read from /proc/<pid>/stat before and
// after; the step with the longest wall time is marked. Tasks are followed by asking "task.get"
// every 20 ms, as a front end does.
//
//   bench_journey [--copies 1000,10000,101000] [--dir PATH] [--provider PATH] [--fake-unity PATH]
//                 [--keep 1]
// A smoke run: 200 copies, 20 recipes, a 256-square picture, one read per writer, 20 idle asks.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bench_frame_values.hpp"
#include "bench_files.hpp"
#include "bench_provider.hpp"
#include "bench_smoke.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "formats/images/png_encode.hpp"
#include "formats/images/rgba_image.hpp"
#include "library_db/library_generator.hpp"
#include "project_manager/vpm/apply.hpp"
#include "support/unity_package.hpp"

namespace telvo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kFullCopies = 101'000;
constexpr const char* kEditorVersion = "2022.3.22f1";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "journey bench: %s\n", message.c_str());
  std::exit(1);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---- The provider's CPU time ---------------------------------------------------------------------

struct Cpu {
  double self = 0;      // utime + stime
  double children = 0;  // cutime + cstime: children waited for
};

Cpu cpu_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) die("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  // After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17 (1-based).
  if (f.size() < 15) die("short /proc stat");
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {(std::stod(f[11]) + std::stod(f[12])) / tick, (std::stod(f[13]) + std::stod(f[14])) / tick};
}

struct Step {
  std::string name;
  double wall_ms = 0;
  double cpu_ms = 0;
  double children_ms = 0;
  std::string note;
};

class Journey {
 public:
  Journey(std::vector<Step>& steps, pid_t pid) : steps_(steps), pid_(pid) {}
  // Times `body` (which returns a note for the table) as one step.
  template <typename Body>
  void step(const std::string& name, Body&& body) {
    const Cpu before = cpu_of(pid_);
    const auto start = Clock::now();
    std::string note = body();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const Cpu after = cpu_of(pid_);
    steps_.push_back({name, wall, (after.self - before.self) * 1e3, (after.children - before.children) * 1e3,
                      std::move(note)});
  }

 private:
  std::vector<Step>& steps_;
  pid_t pid_;
};

// ---- Frames --------------------------------------------------------------------------------------

std::string text_at(const json::Value& value, std::initializer_list<const char*> path) {
  const json::Value* at = &value;
  for (const char* key : path) {
    at = at->is_object() ? at->get(key) : nullptr;
    if (at == nullptr) return {};
  }
  return at->is_string() ? at->as_string() : std::string();
}

std::string quoted_json(const std::string& text) {
  std::string out;
  json::write_json_string(text, out);
  return out;
}

// Asks "task.get" until the task has ended; a task that did not succeed ends the run.
json::Value await_task(Provider& provider, const std::string& task_id) {
  for (;;) {
    const std::string method = "task.get";
    const std::string params = R"({"taskId":)" + quoted_json(task_id) + "}";
    json::Value task = value_of(method, provider.request(method, "query", params));
    const std::string state = text_at(task, {"state"});
    if (state == "succeeded") return task;
    if (state != "queued" && state != "preparing" && state != "running") {
      die("task " + task_id + " ended " + state + ": " + json::to_compact_string(task).substr(0, 800));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The answer, asked again while the line still has work running or waiting (its last task has
// ended, but the line is not let go yet), as a front end does.
std::string request_when_free(Provider& provider, const std::string& method, const std::string& kind,
                              const std::string& params) {
  for (;;) {
    std::string line = provider.request(method, kind, params);
    if (line.find(R"("code":"telvo.kelm_production.busy")") == std::string::npos) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A command answered with a task receipt, followed to its end.
json::Value run_task(Provider& provider, const std::string& method, const std::string& params) {
  const json::Value receipt = value_of(method, request_when_free(provider, method, "command", params));
  const std::string task_id = text_at(receipt, {"taskId"});
  if (task_id.empty()) die(method + " gave no task: " + json::to_compact_string(receipt));
  return await_task(provider, task_id);
}

// ---- The world -----------------------------------------------------------------------------------

// bench/library_db's large warehouse scaled to about `copies` copies.
WarehouseShape shape_of(std::size_t copies) {
  return scaled_shape({}, static_cast<double>(copies) / static_cast<double>(kFullCopies));
}

std::string guid(char c) { return std::string(32, c); }

void add_asset(Files& files, const std::string& id, const std::string& pathname, const std::string& content) {
  files.emplace_back(id + "/pathname", pathname);
  files.emplace_back(id + "/asset.meta", "fileFormatVersion: 2\nguid: " + id + "\n");
  files.emplace_back(id + "/asset", content);
}

// The avatar and the outfit the user imports.
void write_packages(const fs::path& folder) {
  Files avatar;
  add_asset(avatar, guid('a'), "Assets/Base/Base.prefab", "base prefab");
  telvo::testing::write_unity_package(folder / "Base.unitypackage", avatar);
  Files outfit;
  add_asset(outfit, guid('b'), "Assets/Dress/Dress.prefab", "dress prefab");
  add_asset(outfit, guid('c'), "Assets/Dress/Dress.mat", "dress material");
  telvo::testing::write_unity_package(folder / "Dress.unitypackage", outfit);
}

// A package archive holding its manifest, as the VPM package cache keeps it.
void write_package_zip(const fs::path& zip, const std::string& name, const std::string& version) {
  const fs::path staging = zip.parent_path() / "staging";
  write(staging / "package.json",
        R"({"name":")" + name + R"(","version":")" + version + R"(","displayName":")" + name + "\"}");
  fs::create_directories(zip.parent_path());
  const std::string command = "cd " + quoted(staging) + " && zip -q -r " + quoted(zip) + " . && cd / && rm -rf " +
                              quoted(staging);
  if (std::system(command.c_str()) != 0) die("zip failed: " + command);
}

// Where a listing says a package's archive is: nowhere reachable, so only the cache serves it.
std::string archive_url(const std::string& package, const std::string& version) {
  return "https://packages.invalid/" + package + "-" + version + ".zip";
}

std::string listing(const std::string& id, const std::string& url, const std::string& package,
                    const std::string& version) {
  return R"({"repo":{"id":")" + id + R"(","name":")" + id + R"(","url":")" + url + R"(","packages":{")" + package +
         R"(":{"versions":{")" + version + R"(":{"name":")" + package + R"(","version":")" + version +
         R"(","url":")" + archive_url(package, version) + R"("}}}}}})";
}

// The line's VPM environment as a machine that fetched the listings and archives before holds it:
// the official listing with the avatar SDK, the Modular Avatar repository subscribed, and both
// archives in the package cache. Nothing is fetched online.
void write_vpm_environment(const fs::path& home) {
  const std::string ma_url = "https://vpm.nadena.dev/vpm.json";
  write(home / "Repos" / "vrc-official.json",
        listing("com.vrchat.repos.official", "https://packages.vrchat.com/official", "com.vrchat.avatars", "3.7.6"));
  write(home / "Repos" / "modular-avatar.json",
        listing("nadena.dev.vpm", ma_url, "nadena.dev.modular-avatar", "1.12.5"));
  write(home / "settings.json", R"({"ignoreCuratedRepository":true,"userRepos":[{"localPath":)" +
                                    quoted_json((home / "Repos" / "modular-avatar.json").string()) + R"(,"url":")" +
                                    ma_url + R"(","name":"Modular Avatar","id":"nadena.dev.vpm"}]})");
  for (const auto& [package, version] : {std::pair<std::string, std::string>{"com.vrchat.avatars", "3.7.6"},
                                         {"nadena.dev.modular-avatar", "1.12.5"}}) {
    telvo::project_manager::vpm::PackageManifest m;
    m.name = package;
    m.version = *telvo::project_manager::vpm::parse_version(version);
    m.zip_url = archive_url(package, version);
    write_package_zip(*telvo::project_manager::vpm::package_cache_path(home, m), package, version);
  }
}

struct World {
  fs::path root;
  fs::path warehouse;
  fs::path packages;
  std::size_t copies = 0;
};

World make_world(const fs::path& root, std::size_t copies, const fs::path& fake_unity) {
  World world{root, root / "warehouse", root / "my-files", 0};
  fs::create_directories(world.warehouse);
  const fs::path db = root / "data" / "bdl" / "bdl.db";
  {
    auto opened = bdl_store::open_bdl_store(db);
    if (!opened) die("library: " + opened.error().to_string());
  }
  world.copies = load_warehouse_workload(db.string(), shape_of(copies), 42, (root / "files").string(), false).copies;
  const fs::path editor = root / "editors" / kEditorVersion / "Editor" / "Unity";
  fs::create_directories(editor.parent_path());
  fs::copy_file(fake_unity, editor);
  write_packages(world.packages);
  write_vpm_environment(root / "kelm-production" / "vpm-environment");
  return world;
}

// ---- The journey ---------------------------------------------------------------------------------

std::string selection_json(const std::string& outfit_source) {
  return R"({"avatarPrefab":"Assets/Base/Base.prefab","outfits":[{"sourceId":)" + quoted_json(outfit_source) +
         R"(,"prefabPath":"Assets/Dress/Dress.prefab","mode":"merge_armature","bone":"","toggleName":"Dress",)"
         R"("active":true}]})";
}

// The source ids of the imported avatar and outfit packages.
std::pair<std::string, std::string> imported_sources(const json::Value& listed) {
  std::string avatar, outfit;
  const json::Value* sources = listed.get("sources");
  if (sources == nullptr || !sources->is_array()) die("kelm.production.list gave no sources");
  for (const json::Value& source : sources->as_array()) {
    const std::string name = text_at(source, {"name"});
    if (name == "Base.unitypackage") avatar = text_at(source, {"sourceId"});
    if (name == "Dress.unitypackage") outfit = text_at(source, {"sourceId"});
  }
  if (avatar.empty() || outfit.empty()) die("the imported packages are not Kelm sources");
  return {avatar, outfit};
}

// The line's run id.
std::string kelm_line(Provider& provider, Journey& journey, const World& world) {
  std::pair<std::string, std::string> sources;
  journey.step("kelm sources", [&] {
    const std::string method = "kelm.production.list";
    const json::Value listed = value_of(method, provider.request(method, "query", R"({"schemaVersion":"0.1"})"));
    sources = imported_sources(listed);
    return std::to_string(listed.get("sources")->as_array().size()) + " sources";
  });
  std::string run_id;
  journey.step("kelm create+prepare", [&] {
    const std::string params = R"({"schemaVersion":"0.1","sources":[{"sourceId":)" + quoted_json(sources.first) +
                               R"(,"role":"avatar"},{"sourceId":)" + quoted_json(sources.second) +
                               R"(,"role":"outfit"}],"editorPath":)" +
                               quoted_json((world.root / "editors" / kEditorVersion).string()) + "}";
    const json::Value receipt =
        value_of("kelm.production.prepare", provider.request("kelm.production.prepare", "command", params));
    run_id = text_at(receipt, {"runId"});
    const std::string task_id = text_at(receipt, {"taskId"});
    if (run_id.empty() || task_id.empty()) die("prepare receipt: " + json::to_compact_string(receipt));
    await_task(provider, task_id);
    return std::string();
  });
  const std::string run = quoted_json(run_id);
  const std::string selection = selection_json(sources.second);
  std::string digest;
  journey.step("kelm plan", [&] {
    const json::Value plan = value_of("kelm.production.plan",
                                      request_when_free(provider, "kelm.production.plan", "query",
                                                       R"({"schemaVersion":"0.1","runId":)" + run +
                                                           R"(,"selection":)" + selection + "}"));
    digest = text_at(plan, {"planDigest"});
    const json::Value* can = plan.get("canAssemble");
    if (digest.empty() || can == nullptr || !can->is_bool() || !can->as_bool()) {
      die("plan: " + json::to_compact_string(plan).substr(0, 800));
    }
    return std::string();
  });
  journey.step("kelm assemble", [&] {
    run_task(provider, "kelm.production.assemble",
             R"({"schemaVersion":"0.1","runId":)" + run + R"(,"planDigest":)" + quoted_json(digest) +
                 R"(,"selection":)" + selection + "}");
    return std::string();
  });
  journey.step("kelm open", [&] {
    run_task(provider, "kelm.production.open", R"({"schemaVersion":"0.1","runId":)" + run + "}");
    return std::string();
  });
  journey.step("kelm closeEditor", [&] {
    run_task(provider, "kelm.production.closeEditor",
             R"({"schemaVersion":"0.1","runId":)" + run + R"(,"confirmed":true})");
    return std::string();
  });
  return run_id;
}

// ---- Requests behind the document lane -----------------------------------------------------------

const std::size_t kSavedRecipes = smoke_or<std::size_t>(1'000, 20);
const std::uint32_t kSharePictureSide = smoke_or<std::uint32_t>(4'096, 256);
const int kReadsPerWriter = smoke_or(3, 1);
const std::size_t kIdleProbes = smoke_or<std::size_t>(2'000, 20);

double p99(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size())));
  return ms[std::min(ms.size(), std::max<std::size_t>(rank, 1)) - 1];
}

std::string frame_of(const std::string& id, const std::string& method, const std::string& kind,
                     const std::string& params) {
  return R"({"frameVersion":"0.1","frameId":")" + id + R"(","kind":"request","payload":{"contractVersion":"0.1",)"
         R"("requestId":"r-)" + id + R"(","correlationId":"c-)" + id + R"(","kind":")" + kind + R"(","method":")" +
         method + R"(","params":)" + params + "}}\n";
}

// A 4,096-square picture without a share code (every search of it fails), placed where the front
// end places the pictures it asks the provider to read; its input id.
std::string place_share_picture(const fs::path& kelm_store) {
  formats::RgbaImage picture(kSharePictureSide, kSharePictureSide, 158, 158, 158, 255);
  for (std::uint32_t y = 0; y < kSharePictureSide; ++y) {
    for (std::uint32_t x = 0; x < kSharePictureSide; ++x) {
      std::uint8_t* p = picture.at(x, y);
      p[0] = static_cast<std::uint8_t>(x >> 4);
      p[1] = static_cast<std::uint8_t>(y >> 4);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0x3f);
    }
  }
  auto png = formats::encode_png(picture);
  if (!png) die("png: " + png.error());
  const std::string input_id = "input-01920000-0000-7000-8000-000000004096.bin";
  write(kelm_store / "share-images" / input_id, *png);
  return input_id;
}

// Sends `frames` (id, line) without waiting, then asks task.get one at a time until each of them
// is answered: the round trip of every task.get, in ms.
std::vector<double> task_gets_behind(Provider& provider, const std::vector<std::pair<std::string, std::string>>& frames,
                                     const std::string& task_params, int& next_probe) {
  std::set<std::string> waiting;
  for (const auto& [id, line] : frames) {
    waiting.insert("\"frameId\":\"" + id + "\"");
    provider.send(line);
  }
  std::vector<double> ms;
  while (!waiting.empty()) {
    const std::string id = "probe-" + std::to_string(next_probe++);
    const std::string marker = "\"frameId\":\"" + id + "\"";
    const auto start = Clock::now();
    provider.send(frame_of(id, "task.get", "query", task_params));
    for (;;) {
      const std::string line = provider.read_line();
      if (line.find(marker) != std::string::npos) break;
      std::erase_if(waiting, [&](const std::string& m) { return line.find(m) != std::string::npos; });
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

void documents(Provider& provider, Journey& journey, const World& world, const std::string& run_id,
               const std::string& task_id) {
  journey.step("save " + std::to_string(kSavedRecipes) + " recipes", [&] {
    for (std::size_t i = 0; i < kSavedRecipes; ++i) {
      const std::string id = "saved-" + std::to_string(i);
      value_of("recipe.save", provider.request("recipe.save", "command",
                                               R"({"baseRevision":0,"recipeDocument":{"recipeId":")" + id +
                                                   R"(","title":"Saved recipe )" + std::to_string(i) + "\"}}"));
    }
    return std::string();
  });
  const std::string input_id = place_share_picture(world.root / "kelm-production");
  const std::string task_params = R"({"taskId":)" + quoted_json(task_id) + "}";
  int next = 0;
  std::vector<double> idle;
  for (std::size_t i = 0; i < kIdleProbes; ++i) {
    const auto start = Clock::now();
    value_of("task.get", provider.request("task.get", "query", task_params));
    idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double idle_p99 = p99(idle);
  const std::string read_params = R"({"schemaVersion":"0.1","inputId":)" + quoted_json(input_id) + "}";
  const struct {
    const char* name;
    std::function<std::string(const std::string& id, int n)> frame;
  } writers[] = {
      {"recipe.save",
       [](const std::string& id, int n) {
         return frame_of(id, "recipe.save", "command",
                         R"({"baseRevision":0,"recipeDocument":{"recipeId":"behind-)" + std::to_string(n) +
                             R"(","title":"Saved behind a read"}})");
       }},
      {"kelm.production.get",
       [&](const std::string& id, int) {
         return frame_of(id, "kelm.production.get", "query",
                         R"({"schemaVersion":"0.1","runId":)" + quoted_json(run_id) + "}");
       }},
  };
  int n = 0;
  for (const auto& writer : writers) {
    std::vector<double> behind;
    double read_ms = 0;
    for (int r = 0; r < kReadsPerWriter; ++r, ++n) {
      const std::string read_id = "read-" + std::to_string(n);
      const std::string writer_id = "writer-" + std::to_string(n);
      const std::string read = frame_of(read_id, "kelm.production.readShareImage", "query", read_params);
      const auto start = Clock::now();
      std::vector<double> ms =
          task_gets_behind(provider, {{read_id, read}, {writer_id, writer.frame(writer_id, n)}}, task_params, next);
      read_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      behind.insert(behind.end(), ms.begin(), ms.end());
    }
    std::printf("task.get behind a %s sent while a %u-square share picture is read: p99 %.1f ms over %zu asks "
                "(aim: at most 50 ms; anchor: task.get p99 on the idle provider %.2f ms over %zu asks); the read and "
                "the %s took %.0f ms on average\n",
                writer.name, kSharePictureSide, p99(behind), behind.size(), idle_p99, kIdleProbes, writer.name,
                read_ms / kReadsPerWriter);
  }
  std::fflush(stdout);
}

void print(std::size_t copies, const std::vector<Step>& steps) {
  std::size_t longest = 0;
  double total_wall = 0, total_cpu = 0, total_children = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].wall_ms > steps[longest].wall_ms) longest = i;
    total_wall += steps[i].wall_ms;
    total_cpu += steps[i].cpu_ms;
    total_children += steps[i].children_ms;
  }
  std::printf("\njourney over %zu copies\n%-22s %10s %10s %12s  %s\n", copies, "step", "wall ms", "cpu ms",
              "children ms", "");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    std::printf("%-22s %10.1f %10.1f %12.1f  %s%s\n", s.name.c_str(), s.wall_ms, s.cpu_ms, s.children_ms,
                i == longest ? "<- dominant " : "", s.note.c_str());
  }
  std::printf("%-22s %10.1f %10.1f %12.1f\n", "total", total_wall, total_cpu, total_children);
  std::fflush(stdout);
}

void run_once(const fs::path& program, const fs::path& fake_unity, const fs::path& root, std::size_t copies) {
  fs::remove_all(root);
  std::printf("generating a library of about %zu copies...\n", copies);
  std::fflush(stdout);
  const World world = make_world(root, copies, fake_unity);
  std::vector<Step> steps;
  const auto start = Clock::now();
  // A project root too: recipes are stored only with one.
  Provider provider(program, root,
                    {"TELVO_WAREHOUSE_ROOT=" + world.warehouse.string(), "TELVO_PROJECT_ROOT=" + (root / "projects").string()});
  const pid_t pid = provider.pid();
  Journey journey(steps, pid);
  provider.handshake();
  const double start_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const Cpu started = cpu_of(pid);
  steps.push_back({"start+handshake", start_ms, started.self * 1e3, started.children * 1e3, ""});

  const std::string page = R"({"schemaVersion":"0.3","limit":50})";
  for (const char* name : {"library first page", "library page again"}) {
    journey.step(name, [&] {
      const json::Value listed = value_of("library.list", provider.request("library.list", "query", page));
      const json::Value* items = listed.get("items");
      return std::to_string(items != nullptr && items->is_array() ? items->as_array().size() : 0) + " rows";
    });
  }
  std::string import_task;
  journey.step("import two packages", [&] {
    const std::string method = "warehouse.import";
    const json::Value receipt = value_of(
        method, provider.request(method, "command", R"({"sourceFolders":[)" + quoted_json(world.packages.string()) + "]}"));
    import_task = text_at(receipt, {"taskId"});
    if (import_task.empty()) die(method + " gave no task: " + json::to_compact_string(receipt));
    await_task(provider, import_task);
    return std::string();
  });
  const std::string run_id = kelm_line(provider, journey, world);
  documents(provider, journey, world, run_id, import_task);
  print(world.copies, steps);
}

std::vector<std::size_t> sizes_of(const std::string& list) {
  std::vector<std::size_t> sizes;
  std::stringstream in(list);
  for (std::string word; std::getline(in, word, ',');) sizes.push_back(std::stoul(word));
  return sizes;
}

int run(int argc, char** argv) {
  std::vector<std::size_t> sizes = smoke_run() ? std::vector<std::size_t>{200}
                                               : std::vector<std::size_t>{1'000, 10'000, kFullCopies};
  bool keep = false;
  fs::path provider_program = TELVO_PROVIDER_BIN;
  fs::path fake_unity = TELVO_FAKE_UNITY;
  fs::path dir = fs::temp_directory_path() / ("telvo-journey-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--copies")) sizes = sizes_of(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--provider")) provider_program = argv[i + 1];
    if (!std::strcmp(argv[i], "--fake-unity")) fake_unity = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = !std::strcmp(argv[i + 1], "1");
  }
  for (const std::size_t copies : sizes) run_once(provider_program, fake_unity, dir / std::to_string(copies), copies);
  if (!keep) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace telvo::bench

int main(int argc, char** argv) { return telvo::bench::run(argc, argv); }
