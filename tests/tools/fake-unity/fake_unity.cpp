// A stand-in for the Unity editor in tests: a program of ours placed where the configured editor
// would be. Batch mode carries out a bridge request the way the editor package would; interactive
// mode (only -projectPath) announces itself through the handshake file and lives until killed.
//
// `.fake-unity/scenario.json` in the project scripts odd behaviour per command id:
//   {"<commandId>": {"noResult": true, "truncated": true, "exitCode": 3, "sleepMs": 60000,
//                     "grandchild": true, "reject": true, "slowLogMs": 50, "noFingerprint": true}}
// Every batch run records its arguments and environment to `.fake-unity/observed/<commandId>.json`
// (a Kelm run also its own work time, `workMs`); interactive mode writes its process id and the
// system's creation time of its process, a line each, to `.fake-unity/interactive.pid` as it starts
// (tests/support's kill_fake_editor ends it by them, never a later process given the same id). The Kelm side (knobs per operation, the
// interactive editor's bridge jobs) is described in fake_kelm.cpp and fake_editor_jobs.cpp.
// The inspection checks and production jobs are scripted per operation (fake_production_ops.hpp).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "platform/process_table.hpp"
#include "fake_kelm.hpp"
#include "fake_os.hpp"
#include "fake_production_ops.hpp"

namespace fs = std::filesystem;
using telvo::json::Array;
using telvo::json::Object;
using telvo::json::Value;

namespace {

using fake::has_text;
using fake::is_identifier;
using fake::Log;
using fake::member;
using fake::read_all;
using fake::text_of;
using fake::write_atomic;

// The path named by UTF-8 text (arguments and request members): a Windows path is UTF-16, and
// std::filesystem would take the bytes one by one.
fs::path path_of(const std::string& text) { return telvo::core::path_from_utf8(text); }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The fake's own project fingerprint: every file under Assets, Packages and ProjectSettings with
// its content digest, in path order.
std::string project_fingerprint(const fs::path& root) {
  std::set<std::string> lines;
  for (const char* area : {"Assets", "Packages", "ProjectSettings"}) {
    fs::path dir = root / area;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      lines.insert(fs::relative(e.path(), root).generic_string() + "=" + telvo::core::sha256_hex(read_all(e.path())));
    }
  }
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return "sha256:" + telvo::core::sha256_hex(all);
}

Value diagnostic(const std::string& code, const std::string& message) {
  Object d;
  d.set("code", code);
  d.set("severity", "error");
  d.set("message", message);
  return Value(std::move(d));
}

bool is_read_only(const std::string& op) {
  static const std::set<std::string> changing = {"import_unity_package", "materialize_extracted_package",
                                                 "create_local_vpm_package", "install_outfit", "create_toggle",
                                                 "execute_production_job", "restore_project", "build_preview"};
  return changing.count(op) == 0;
}

// The receiving side's rules; the first broken one, or empty.
std::string check_request(const Value& req, const fs::path& project) {
  const Value* version = member(req, "schemaVersion");
  std::uint64_t v = version != nullptr && version->is_unsigned() ? version->as_unsigned() : 0;
  std::string op = text_of(req, "operation");
  std::string id = text_of(req, "commandId");
  const Value* dry = member(req, "dryRun");
  bool dry_run = dry != nullptr && dry->is_bool() && dry->as_bool();
  const Value* payload = member(req, "payload");
  if (payload == nullptr || !payload->is_object()) return "payload missing";
  if (text_of(req, "projectId").empty()) return "projectId empty";
  if (v < 1 || v > 4) return "schemaVersion unsupported";
  if (v == 1 && (op == "execute_production_job" || op == "restore_project")) return "operation needs version 3";
  if (v < 3 && (op == "inspect_avatar_references" || op == "inspect_lighting" || op == "inspect_upload_readiness")) {
    return "operation needs version 3";
  }
  if (v < 4 && op == "build_preview") return "operation needs version 4";
  if (!is_identifier(id, 128)) return "commandId invalid";
  if (is_read_only(op) && !dry_run) return "read-only operation needs dryRun";
  if (!is_read_only(op) && !dry_run) {
    if (!has_text(req, "expectedProjectFingerprint")) return "fingerprint missing";
    if (text_of(req, "expectedProjectFingerprint") != project_fingerprint(project)) return "stale";
  }
  return {};
}

struct Outcome {
  std::string status = "succeeded";
  Array changed;
  Array diagnostics;
  Value data;
  Object extra;            // further result members
  bool no_result = false;  // the operation's script asks for no result file
};

void validate_asset_paths(const Value& payload, const fs::path& project, Outcome& out) {
  Array loaded;
  Array missing;
  if (const Value* paths = member(payload, "expectedAssetPaths"); paths != nullptr && paths->is_array()) {
    for (const auto& p : paths->as_array()) {
      if (!p.is_string()) continue;
      const std::string& path = p.as_string();
      bool inside = (path.rfind("Assets/", 0) == 0 || path.rfind("Packages/", 0) == 0) &&
                    path.find("..") == std::string::npos;
      if (inside && fs::exists(project / path)) {
        loaded.emplace_back(path);
      } else {
        missing.emplace_back(path);
      }
    }
  }
  Object data;
  data.set("loadedAssetPaths", Value(std::move(loaded)));
  if (!missing.empty()) {
    out.status = "failed";
    out.diagnostics.push_back(diagnostic("bridge.asset_missing", "expected assets did not load"));
  }
  out.data = Value(std::move(data));
}

void materialize(const Value& payload, const fs::path& project, Outcome& out) {
  fs::path folder = path_of(text_of(payload, "sourcePackagePath"));
  std::string manifest = read_all(folder / "manifest.sha256");
  if (lower(text_of(payload, "manifestSha256")) != "sha256:" + telvo::core::sha256_hex(manifest)) {
    out.status = "failed";
    out.diagnostics.push_back(diagnostic("bridge.manifest_mismatch", "manifest digest differs"));
    return;
  }
  // Each manifest line: "sha256:<hex>  <entry>"; an `asset` entry's pathname file names the target.
  std::istringstream lines(manifest);
  std::string line;
  while (std::getline(lines, line)) {
    auto gap = line.find("  ");
    if (gap == std::string::npos) continue;
    std::string hex = line.substr(0, gap);
    if (hex.rfind("sha256:", 0) == 0) hex.erase(0, 7);
    std::string rel = line.substr(gap + 2);
    if (rel.size() < 6 || rel.substr(rel.size() - 6) != "/asset") continue;
    std::string bytes = read_all(folder / rel);
    if (telvo::core::sha256_hex(bytes) != lower(hex)) {
      out.status = "failed";
      out.diagnostics.push_back(diagnostic("bridge.asset_digest", "asset digest differs: " + rel));
      return;
    }
    std::string pathname = read_all(folder / (rel.substr(0, rel.size() - 6) + "/pathname"));
    if (auto nl = pathname.find('\n'); nl != std::string::npos) pathname.resize(nl);
    if (pathname.rfind("Assets/", 0) != 0 || pathname.find("..") != std::string::npos) continue;
    write_atomic(project / pathname, bytes);
    out.changed.emplace_back(pathname);
  }
}

void create_local_vpm_package(const Value& payload, const fs::path& project, Outcome& out) {
  // The marker holds the bare token text; compared trimmed and case-sensitively.
  std::string token = read_all(project / ".telvo" / "staging.json");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);
  if (token.empty() || token != text_of(payload, "stagingToken")) {
    out.status = "rejected";
    out.diagnostics.push_back(diagnostic("bridge.staging_token", "staging token does not match"));
    return;
  }
  std::string id = text_of(payload, "packageId");
  fs::path root = project / "Packages" / id;
  Object manifest;
  manifest.set("name", id);
  manifest.set("displayName", text_of(payload, "packageDisplayName"));
  manifest.set("version", text_of(payload, "packageVersion"));
  Object deps;
  if (const Value* d = member(payload, "packageDependencies"); d != nullptr && d->is_array()) {
    for (const auto& dep : d->as_array()) deps.set(text_of(dep, "packageId"), text_of(dep, "version"));
  }
  manifest.set("vpmDependencies", Value(std::move(deps)));
  write_atomic(root / "package.json", telvo::json::to_pretty_string(Value(std::move(manifest))));
  if (fs::is_directory(project / "Assets")) {
    for (const auto& e : fs::recursive_directory_iterator(project / "Assets")) {
      if (!e.is_regular_file()) continue;
      fs::path rel = fs::relative(e.path(), project / "Assets");
      write_atomic(root / rel, read_all(e.path()));
    }
  }
  out.changed.emplace_back("Packages/" + id);
  Object data;
  data.set("packageRoot", "Packages/" + id);
  out.data = Value(std::move(data));
}

void record_observed(const fs::path& project, const std::string& id, const std::vector<std::string>& arguments,
                     std::optional<std::int64_t> work_ms = std::nullopt) {
  Array args;
  for (const std::string& a : arguments) args.emplace_back(a);
  Array env;
  for (std::string& e : fake::environment()) env.emplace_back(std::move(e));
  Object o;
  o.set("argv", Value(std::move(args)));
  o.set("environment", Value(std::move(env)));
  o.set("pid", fake::own_pid());
  // The fake's own time for the command, so that measurements can take it out.
  if (work_ms) o.set("workMs", static_cast<std::uint64_t>(*work_ms));
  write_atomic(project / ".fake-unity" / "observed" / ((id.empty() ? std::string("unknown") : id) + ".json"),
               telvo::json::to_pretty_string(Value(std::move(o))));
}

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "fake-unity: " << why << "\n";
  std::exit(2);
}

int batch(const std::vector<std::string>& a) {
  // Exactly the bridge's argument lists: ten plain, twelve with a log, or the windowed ten.
  std::size_t i = 0;
  bool batchmode = false;
  if (a.size() >= 2 && a[0] == "-batchmode" && a[1] == "-quit") {
    batchmode = true;
    i = 2;
  }
  auto expect = [&](const char* flag) -> std::string {
    if (i + 1 >= a.size() + 0 || a[i] != flag) usage(std::string("expected ") + flag);
    std::string value = a[i + 1];
    i += 2;
    return value;
  };
  fs::path project = path_of(expect("-projectPath"));
  std::string method = expect("-executeMethod");
  fs::path request_path = path_of(expect("-telvoRequest"));
  fs::path result_path = path_of(expect("-telvoResult"));
  fs::path log_path;
  if (i < a.size()) log_path = path_of(expect("-logFile"));
  if (i != a.size()) usage("trailing arguments");
  bool kelm = method == "Telvo.Editor.Bridge.KelmProductionEntryPoint.Run";
  if (!kelm && method != "Telvo.Editor.Bridge.BridgeEntryPoint.Run") usage("unknown entry point");
  if (kelm != !log_path.empty()) usage("log file goes with the Kelm entry point");
  if (!batchmode && !kelm) usage("windowed runs are Kelm runs");
  // The editor locks its project before any work, so a Kelm run is locked for all of its time.
  if (kelm) fake::hold_project_lock(project);

  auto parsed = telvo::json::parse_json_value_from_slice(read_all(request_path));
  Value request = parsed ? std::move(*parsed) : Value();
  std::string id = text_of(request, "commandId");
  const auto started = std::chrono::steady_clock::now();
  record_observed(project, id, a);

  // Knobs per command id; a Kelm run (whose ids are made by the caller) also per operation.
  Value scenario_all = fake::scenario_of(project);
  const Value* sc = member(scenario_all, id);
  Value kelm_knobs = kelm ? fake::knobs_of(project, "kelm", text_of(request, "operation")) : Value();
  const Value& scenario = sc != nullptr ? *sc : kelm_knobs;
  auto flag = [&](const char* key) {
    const Value* m = member(scenario, key);
    return m != nullptr && m->is_bool() && m->as_bool();
  };
  auto number = [&](const char* key) -> std::int64_t {
    const Value* m = member(scenario, key);
    return m != nullptr && m->is_unsigned() ? static_cast<std::int64_t>(m->as_unsigned()) : -1;
  };

  Log log;
  if (!log_path.empty()) log.out.open(log_path, std::ios::app);
  log.slow_ms = static_cast<int>(std::max<std::int64_t>(number("slowLogMs"), 0));
  log.line("Initialize engine version: 2022.3.22f1 (fake)");
  log.line("[TELVO] stage=started");

  if (flag("grandchild")) {
    fake::start_stubborn_grandchild(project / ".fake-unity" / "grandchild.pid");
    while (!fs::exists(project / ".fake-unity" / "grandchild.pid")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (std::int64_t ms = number("sleepMs"); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (!kelm) {
    if (std::int64_t ms = fake_unity::production_operation_sleep_ms(text_of(request, "operation"), scenario_all); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }

  if (kelm) {
    fake::KelmRun run = fake::run_kelm_entry_point(request, project, batchmode, log);
    if (!flag("noResult")) {
      std::string text = telvo::json::to_pretty_string(run.result);
      if (flag("truncated")) text.resize(text.size() / 2);
      write_atomic(result_path, text, ".pending");
    }
    record_observed(project, id, a,
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                        .count());
    if (std::int64_t code = number("exitCode"); code >= 0) return static_cast<int>(code);
    return run.status == "succeeded" ? 0 : 1;
  }

  Outcome out;
  std::string op = text_of(request, "operation");
  std::string refused = parsed ? check_request(request, project) : std::string("request unreadable");
  if (flag("reject") && refused.empty()) refused = "scripted rejection";
  if (!refused.empty()) {
    out.status = "rejected";
    out.diagnostics.push_back(diagnostic(refused == "stale" ? "bridge.stale_project" : "bridge.invalid_request", refused));
  } else {
    const Value* payload = member(request, "payload");
    log.line("[TELVO] stage=" + op);
    if (op == "inspect_project") {
      Object data;
      data.set("unityVersion", "2022.3.22f1");
      out.data = Value(std::move(data));
    } else if (op == "validate_asset_paths") {
      validate_asset_paths(*payload, project, out);
    } else if (op == "materialize_extracted_package") {
      materialize(*payload, project, out);
    } else if (op == "create_local_vpm_package") {
      create_local_vpm_package(*payload, project, out);
    } else if (auto production = fake_unity::carry_out_production_operation(op, request, scenario_all, project)) {
      out.status = production->status;
      out.diagnostics = std::move(production->diagnostics);
      out.data = std::move(production->data);
      out.extra = std::move(production->extra);
      out.no_result = production->no_result;
    } else {
      out.status = "failed";
      out.diagnostics.push_back(diagnostic("bridge.unsupported", "the fake does not carry out " + op));
    }
    // Like the editor package: every request it carried out reports the fingerprint afterwards.
    if (!out.data.is_object()) out.data = Value(Object());
    if (!flag("noFingerprint")) out.data.as_object().set("projectFingerprint", project_fingerprint(project));
  }
  log.line("[TELVO] stage=finished status=" + out.status);

  if (!flag("noResult") && !out.no_result) {
    Object result;
    result.set("schemaVersion", static_cast<std::uint64_t>(1));
    result.set("commandId", id);
    result.set("operation", op);
    result.set("status", out.status);
    result.set("changedPaths", Value(std::move(out.changed)));
    result.set("diagnostics", Value(std::move(out.diagnostics)));
    result.set("data", std::move(out.data));
    for (auto& extra : out.extra) result.set(extra.key, std::move(extra.value));
    std::string text = telvo::json::to_pretty_string(Value(std::move(result)));
    if (flag("truncated")) text.resize(text.size() / 2);
    write_atomic(result_path, text);
  }
  if (std::int64_t code = number("exitCode"); code >= 0) return static_cast<int>(code);
  return out.status == "succeeded" ? 0 : 1;
}

int interactive(const fs::path& project) {
  // Started on its own by the system (not in its job), so a test may have to end it by this.
  const auto pid = static_cast<std::uint32_t>(fake::own_pid());
  const auto identity = telvo::platform::system_process_table()->read_process_identity(pid);
  write_atomic(project / ".fake-unity" / "interactive.pid",
               std::to_string(pid) + "\n" + std::to_string(identity ? identity->creation_time : 0) + "\n");
  int delay_ms = 200;
  bool iconic = false;
  if (const char* d = std::getenv("FAKE_UNITY_HANDSHAKE_DELAY_MS")) delay_ms = std::atoi(d);
  if (auto s = telvo::json::parse_json_value_from_slice(read_all(project / ".fake-unity" / "scenario.json"))) {
    if (const Value* m = member(*s, "handshakeDelayMs"); m != nullptr && m->is_unsigned()) {
      delay_ms = static_cast<int>(m->as_unsigned());
    }
    if (const Value* m = member(*s, "iconic"); m != nullptr && m->is_bool()) iconic = m->as_bool();
  }
  fake::hold_project_lock(project);
  fake::open_window(iconic);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  Object h;
  h.set("schemaVersion", "1.0");
  h.set("pid", fake::own_pid());
  h.set("editorVersion", "2022.3.22f1");
  h.set("occurredAt", "2026-01-01T00:00:00Z");
  write_atomic(project / ".telvo" / "bridge" / "handshake.json", telvo::json::to_pretty_string(Value(std::move(h))));
  return fake::watch_bridge_folder(project);
}

}  // namespace

void fake::run_grandchild(const fs::path& pid_file) {
  std::ofstream(pid_file) << own_pid();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int main(int argc, char** argv) {
  const std::vector<std::string> args = fake::arguments(argc, argv);
  if (args.size() == 2 && args[0] == fake::kGrandchildArgument) fake::run_grandchild(path_of(args[1]));
  if (args.size() == 2 && args[0] == "-projectPath") return interactive(path_of(args[1]));
  return batch(args);
}
