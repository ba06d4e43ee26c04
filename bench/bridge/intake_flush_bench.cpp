// What making an intake into a Unity project durable costs: a project holding the user's work
// (600 files in 30 folders of Assets, a smoke run 60) takes a direct intake of two packages on
// the fake Unity editor (snapshot, inspection, imports, validation, build record), each sample
// once with the file layer's flushes made and once with them skipped through its observer seam
// (the intake as it ran before it flushed), alternating; the file system is flushed after each
// outside the measure. Reports `flushed_ms`, `skipped_ms` (medians) and `ratio` (flushed /
// skipped, aim at most 1.2) beside the install's (bench_vpm) and the preparation's
// (bench_kelm_engine), and `files`. The flush of the file system also writes out what other
// programs left unwritten on it: on a machine busy writing elsewhere the ratio says more about
// that than about the intake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_flush_cost.hpp"
#include "bench_smoke.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "platform/kill_on_close_job.hpp"
#include "platform/process_runner.hpp"
#include "support/unity_package.hpp"
#include "unity_bridge/editor_package.hpp"
#include "unity_bridge/intake_plan.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_execution.hpp"
#include "unity_bridge/source_inspection.hpp"

namespace telvo::intake_flush_bench {
namespace {

namespace fs = std::filesystem;
using unity_bridge::MaterialTaskStatus;

const int kFiles = telvo::bench::smoke_or(600, 60);
const int kSamples = telvo::bench::smoke_or(5, 1);

[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "intake flush bench: %s\n", what.c_str());
  std::exit(1);
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void write_package(const fs::path& path, const std::vector<std::string>& assets) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    entries.emplace_back("g" + std::to_string(i) + "/asset", std::string(4096, 'a'));
    entries.emplace_back("g" + std::to_string(i) + "/pathname", assets[i]);
  }
  telvo::testing::write_unity_package(path, entries);
}

void BM_IntakeFlushCost(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("telvo-bench-intake-flush-" + std::to_string(std::rand()));
  fs::remove_all(root);
  const fs::path editor = root / "editors" / "2022.3.22f1" / "Editor" / "Unity";
  fs::create_directories(editor.parent_path());
  fs::copy_file(TELVO_FAKE_UNITY, editor);
  const fs::path source = root / "source";
  write_package(source / "a.unitypackage", {"Assets/Dress/A/a.png", "Assets/Dress/Shared/s.mat"});
  write_package(source / "b.unitypackage", {"Assets/Dress/B/b.png", "Assets/Dress/Shared/s.mat"});
  auto inspected = unity_bridge::inspect_material_source(source, "bench");
  if (!inspected) stop("source inspection");
  auto job = platform::KillOnCloseJob::create();
  if (!job) stop("kill-on-close job");
  const auto environment = unity_bridge::build_material_environment(
      editor, root / "provider", nullptr, std::make_shared<platform::SystemProcessRunner>(*job),
      std::make_shared<core::SystemClock>());
  const auto cancel = unity_bridge::new_cancel_flag();

  int number = 0;
  const auto intake = [&](bool skip_flushes) {
    const fs::path project = root / "projects" / ("project-" + std::to_string(number++));
    write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_file(project / "Packages" / "manifest.json", R"({"dependencies":{}})");
    for (int i = 0; i < kFiles; ++i) {
      write_file(project / "Assets" / ("Work" + std::to_string(i % 30)) / ("file" + std::to_string(i) + ".asset"),
                 std::string(2000 + i % 3000, 'w'));
    }
    if (!core::sync_file_system(root)) stop("flushing the project");
    auto fingerprint = unity_bridge::intake_project_fingerprint(project);
    if (!fingerprint) stop("fingerprint");
    auto plan = unity_bridge::build_material_intake_plan(orchestrator::MaterialEntryMode::direct_unity_package,
                                                         "proj-" + std::to_string(number), *fingerprint, *inspected,
                                                         project, "bench");
    if (!plan) stop("plan");
    const unity_bridge::MaterialExecutionRequest request{*plan, orchestrator::RiskDecisionChoice::not_required,
                                                         "bench-" + std::to_string(number)};
    const unity_bridge::MaterialTargetProject target{"proj-" + std::to_string(number), project};
    telvo::bench::SkippedFlushes skipping;
    core::FileObserver* previous = skip_flushes ? core::set_file_observer(&skipping) : core::file_observer();
    unity_bridge::MaterialExecutionOutcome out;
    const double seconds = telvo::bench::seconds_of([&] {
      out = unity_bridge::execute_material_plan(*environment, request, source, target, root / "artifacts", cancel,
                                                unity_bridge::bridge_package_base_files());
    });
    (void)core::set_file_observer(previous);
    if (out.status != MaterialTaskStatus::succeeded) stop("intake: " + out.reason.value_or("failed"));
    fs::remove_all(project);
    // What one arm left unwritten is not the next sample's flush to pay.
    if (!core::sync_file_system(root)) stop("flushing the scratch folder");
    return seconds;
  };
  telvo::bench::measure_flush_cost(state, kSamples, intake);
  state.counters["files"] = kFiles;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_IntakeFlushCost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace telvo::intake_flush_bench
